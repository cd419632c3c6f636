# Build helpers shared by every folder of the project.
#
# Conventions:
#   <dir>/portable/*.cpp  portable code: no Windows header, built in both flavours into
#                         cvr_<name>_portable (native: with sanitizers, unit-tested).
#   <dir>/*.cpp           Win32 code: built only by wineg++ into cvr_<name>_win32.
#   programs/*_main.cpp   the programs' entry points, on top of every layer (cvr_program()); a
#                         tool's own *_main.cpp may sit in its folder (compat/cvupnp).

set(CVR_IS_NATIVE OFF)
set(CVR_IS_WINE OFF)
if(CVR_FLAVOUR STREQUAL "wine")
    set(CVR_IS_WINE ON)
elseif(CVR_FLAVOUR STREQUAL "native")
    set(CVR_IS_NATIVE ON)
else()
    message(FATAL_ERROR "CVR_FLAVOUR must be native or wine, not '${CVR_FLAVOUR}'")
endif()

option(CVR_FUZZ "native flavour: build the libFuzzer targets (clang)" OFF)
option(CVR_TSAN "native flavour: ThreadSanitizer instead of AddressSanitizer, for the threaded \
transport and channel tests only (scripts/tsan.sh)" OFF)
option(CVR_WITH_WINE "native flavour: also build the Wine flavour and register its tests" ON)
# Off, the build holds the programs and the demo's test streamer only, and needs only the packages
# of scripts/packages.txt's [run] section (scripts/build.sh programs configures a new build folder
# so; a whole build turns it on).
option(CVR_TESTS "build the tests, the test peers and the benchmarks" ON)

set(CVR_WINE_TOOLS_DIR /usr/lib/wine CACHE PATH "where wineg++, winegcc and wrc live")
set(CVR_WINEGXX ${CVR_WINE_TOOLS_DIR}/wineg++)
set(CVR_WINEGCC ${CVR_WINE_TOOLS_DIR}/winegcc)
set(CVR_WRC ${CVR_WINE_TOOLS_DIR}/wrc)
set(CVR_WINE_BINARY_DIR ${CMAKE_BINARY_DIR}/wine)

# Tests and benchmarks see the whole tree; each subsystem library and each program sees only its
# layer's view of it (cvr_layer_view below), so that an include across layers fails to build.
include_directories(${CMAKE_SOURCE_DIR})
add_compile_options(-Wall -Wextra)

if(CVR_IS_NATIVE)
    if(CVR_FUZZ)
        if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            message(FATAL_ERROR "CVR_FUZZ needs clang (CXX=clang++)")
        endif()
        set(CVR_SANITIZE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
        set(CVR_SANITIZE_LINK -fsanitize=address,undefined)
    elseif(CVR_TSAN)
        set(CVR_SANITIZE -fsanitize=thread)
        set(CVR_SANITIZE_LINK -fsanitize=thread)
    else()
        set(CVR_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
        set(CVR_SANITIZE_LINK -fsanitize=address,undefined)
    endif()
    # The sanitized build serves tests only: -O1 is what the sanitizers are made for, and line
    # tables (-g1) are all their reports need. Both halve the compile time of test code against
    # the build type's -O2 -g. (Benchmarks set their own options.)
    add_compile_options(${CVR_SANITIZE} -fno-omit-frame-pointer -O1 -g1)
    add_link_options(${CVR_SANITIZE_LINK})
else()
    # Win32 code sees 16-bit wchar_t (wineg++ passes -fshort-wchar). RC files go through wrc.
    set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> <DEFINES> <INCLUDES> -o <OBJECT> <SOURCE>")
    set(CMAKE_RC_OUTPUT_EXTENSION .res)
    set(CMAKE_EXECUTABLE_SUFFIX ".exe")
    # Winelib links the C library of Linux: Winsock's header must come before the C library's
    # socket headers, so every Win32 source starts with it. The min/max macros would break the
    # standard library. (GoogleTest, compiled as a Unix build, is left out.)
    # Sources that need the C library's socket headers (libnice) set CVR_NO_WINSOCK instead.
    set(not_gtest "$<AND:$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,cvr_wine_gtest>>,$<NOT:$<BOOL:$<TARGET_PROPERTY:CVR_NO_WINSOCK>>>>")
    add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:CXX>,${not_gtest}>:SHELL:-include winsock2.h>")
    add_compile_definitions("$<$<COMPILE_LANGUAGE:CXX>:NOMINMAX>")
endif()

# Every library goes into a global list so that tests and programs can link all of them.
define_property(GLOBAL PROPERTY CVR_PORTABLE_LIBS BRIEF_DOCS "portable libraries" FULL_DOCS "x")
define_property(GLOBAL PROPERTY CVR_WIN32_LIBS BRIEF_DOCS "Win32 libraries" FULL_DOCS "x")

# The part of the tree a folder's code may include from: the folder's line of cmake/layers.txt,
# the one table of the layers (scripts/guard.sh layers reads it too). A folder without a line
# there does not configure. Each library links only libraries of these parts of the tree
# (cvr_check_layer_links).
set(CVR_LAYER_TABLE ${CMAKE_CURRENT_LIST_DIR}/layers.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                           ${CVR_LAYER_TABLE})
function(cvr_layer_entries out)
    if(ARGC GREATER 1)
        set(folder ${ARGV1})
    else()
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    # The row of the folder itself or of the nearest folder around it.
    file(STRINGS ${CVR_LAYER_TABLE} rows REGEX "^[a-z0-9_/]+:")
    set(key "")
    set(row "")
    foreach(candidate ${rows})
        string(REGEX MATCH "^[^:]+" candidate_key "${candidate}")
        string(LENGTH "${candidate_key}" candidate_length)
        string(LENGTH "${key}" key_length)
        if((folder STREQUAL candidate_key OR folder MATCHES "^${candidate_key}/")
           AND candidate_length GREATER key_length)
            set(key ${candidate_key})
            set(row "${candidate}")
        endif()
    endforeach()
    if(NOT key)
        message(FATAL_ERROR "${folder}: a folder of no layer (see cmake/layers.txt)")
    endif()
    string(REGEX REPLACE "^${key}:" "" row "${row}")
    # Entries in brackets are in the view too (headers of the layer include them).
    string(REGEX REPLACE "[][]" "" row "${row}")
    separate_arguments(entries UNIX_COMMAND "${row}")
    set(${out} ${entries} PARENT_SCOPE)
endfunction()

# cvr_layer_view(<target>)
# Replaces the target's include path (the whole tree) with a folder of links to the entries of
# its layer.
function(cvr_layer_view target)
    cvr_layer_entries(entries)
    set(view ${CMAKE_BINARY_DIR}/layer_views/${target})
    file(REMOVE_RECURSE ${view})
    foreach(entry ${entries})
        if(EXISTS ${CMAKE_SOURCE_DIR}/${entry})
            get_filename_component(parent ${view}/${entry} DIRECTORY)
            file(MAKE_DIRECTORY ${parent})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${entry} ${view}/${entry} SYMBOLIC)
        endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY INCLUDE_DIRECTORIES ${view})
endfunction()

# cvr_subsystem(<name> [PORTABLE_LINK libs...] [WIN32_LINK libs...] [PORTABLE_EXCLUDE files...])
# Builds <current dir>/portable/*.cpp into cvr_<name>_portable and, for Wine, the other *.cpp
# files (not *_main.cpp) into cvr_<name>_win32. PORTABLE_EXCLUDE names portable/*.cpp files that
# a lower library of the folder builds instead.
function(cvr_subsystem name)
    cmake_parse_arguments(ARG "" "" "PORTABLE_LINK;WIN32_LINK;PORTABLE_EXCLUDE" ${ARGN})
    file(GLOB portable_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/portable/*.cpp)
    foreach(excluded ${ARG_PORTABLE_EXCLUDE})
        list(REMOVE_ITEM portable_sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    set(portable cvr_${name}_portable)
    if(portable_sources)
        add_library(${portable} STATIC ${portable_sources})
        target_link_libraries(${portable} PUBLIC ${ARG_PORTABLE_LINK})
        cvr_layer_view(${portable})
    else()
        add_library(${portable} INTERFACE)
        target_link_libraries(${portable} INTERFACE ${ARG_PORTABLE_LINK})
    endif()
    set_property(GLOBAL APPEND PROPERTY CVR_PORTABLE_LIBS ${portable})

    if(CVR_IS_WINE)
        file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
        list(FILTER win32_sources EXCLUDE REGEX "_main\\.cpp$")
        set(win32 cvr_${name}_win32)
        if(win32_sources)
            add_library(${win32} STATIC ${win32_sources})
            target_link_libraries(${win32} PUBLIC ${portable} ${ARG_WIN32_LINK})
            cvr_layer_view(${win32})
        else()
            add_library(${win32} INTERFACE)
            target_link_libraries(${win32} INTERFACE ${portable} ${ARG_WIN32_LINK})
        endif()
        set_property(GLOBAL APPEND PROPERTY CVR_WIN32_LIBS ${win32})
    endif()
endfunction()

# cvr_program(<name> GUI|CONSOLE SOURCES files... [LINK libs...])
# A Winelib program: <name>.exe.so and its <name>.exe launcher.
function(cvr_program name kind)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    if(NOT CVR_IS_WINE)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    cvr_layer_view(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    if(kind STREQUAL "GUI")
        target_link_options(${name} PRIVATE -mwindows)
    else()
        target_link_options(${name} PRIVATE -mconsole)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# cvr_use_skins(<target>)
# The toolkit's skins (generated by ui/CMakeLists.txt into build/skins) for a target whose
# resource script includes res/ui_toolkit.rc.
function(cvr_use_skins target)
    if(CVR_IS_WINE)
        add_dependencies(${target} cvr_skins)
        # The resource compiler's inputs include the skins: a changed skin rebuilds the resources.
        get_target_property(sources ${target} SOURCES)
        foreach(source ${sources})
            if(source MATCHES "\\.rc$")
                set_property(SOURCE ${source} APPEND PROPERTY OBJECT_DEPENDS ${CVR_SKIN_FILES}
                                                      ${CMAKE_SOURCE_DIR}/res/ui_toolkit.rc
                                                      ${CMAKE_SOURCE_DIR}/res/client_dialogs.rc)
            endif()
        endforeach()
        if(TARGET cvr_setup_skins)
            add_dependencies(${target} cvr_setup_skins)
        endif()
        target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/skins)
    endif()
endfunction()

# cvr_check_layer_links()
# Fails the configuration when a library of the global lists links a project library of a part
# of the tree its layer may not include (cvr_layer_entries): a library links only its own layer
# and the ones below. Run once, after every folder has been added.
function(cvr_check_layer_links)
    get_property(portable_libs GLOBAL PROPERTY CVR_PORTABLE_LIBS)
    get_property(win32_libs GLOBAL PROPERTY CVR_WIN32_LIBS)
    set(faults "")
    foreach(lib ${portable_libs} ${win32_libs})
        get_target_property(dir ${lib} SOURCE_DIR)
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
        if(folder MATCHES "^(tests|bench)(/|$)")
            continue()  # test peers link what they serve
        endif()
        cvr_layer_entries(entries ${folder})
        get_target_property(type ${lib} TYPE)
        set(deps "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(deps ${lib} LINK_LIBRARIES)
        endif()
        get_target_property(interface_deps ${lib} INTERFACE_LINK_LIBRARIES)
        list(APPEND deps ${interface_deps})
        list(TRANSFORM deps REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
        list(REMOVE_DUPLICATES deps)
        foreach(dep ${deps})
            if(NOT dep MATCHES "^cvr_" OR NOT TARGET ${dep})
                continue()
            endif()
            get_target_property(dep_dir ${dep} SOURCE_DIR)
            file(RELATIVE_PATH dep_folder ${CMAKE_SOURCE_DIR} ${dep_dir})
            set(allowed OFF)
            foreach(entry ${entries})
                # The entry's folder or one inside it; a single header names its folder's library.
                if(dep_folder STREQUAL entry OR dep_folder MATCHES "^${entry}/"
                   OR entry MATCHES "^${dep_folder}/[^/]+\\.h$"
                   OR entry MATCHES "^${dep_folder}/portable/[^/]+\\.h$")
                    set(allowed ON)
                endif()
            endforeach()
            if(NOT allowed)
                string(APPEND faults "\n  ${lib} (${folder}) links ${dep} (${dep_folder})")
            endif()
        endforeach()
    endforeach()
    if(faults)
        message(FATAL_ERROR "libraries linking above their layer:${faults}")
    endif()
endfunction()
