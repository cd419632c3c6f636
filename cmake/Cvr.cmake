# Build helpers shared by every folder of the project.
#
# Conventions:
#   <dir>/portable/*.cpp  portable code: no Windows header, built in both flavours into
#                         cvr_<name>_portable (native: with sanitizers, unit-tested).
#   <dir>/*.cpp           Win32 code: built only by wineg++ into cvr_<name>_win32.
#   <dir>/*_main.cpp      a program's entry point, left to cvr_program().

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
option(CVR_WITH_WINE "native flavour: also build the Wine flavour and register its tests" ON)

set(CVR_WINE_TOOLS_DIR /usr/lib/wine CACHE PATH "where wineg++, winegcc and wrc live")
set(CVR_WINEGXX ${CVR_WINE_TOOLS_DIR}/wineg++)
set(CVR_WINEGCC ${CVR_WINE_TOOLS_DIR}/winegcc)
set(CVR_WRC ${CVR_WINE_TOOLS_DIR}/wrc)
set(CVR_WINE_BINARY_DIR ${CMAKE_BINARY_DIR}/wine)

include_directories(${CMAKE_SOURCE_DIR})
add_compile_options(-Wall -Wextra)

if(CVR_IS_NATIVE)
    if(CVR_FUZZ)
        if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            message(FATAL_ERROR "CVR_FUZZ needs clang (CXX=clang++)")
        endif()
        set(CVR_SANITIZE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    else()
        set(CVR_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${CVR_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
else()
    # Win32 code sees 16-bit wchar_t (wineg++ passes -fshort-wchar). RC files go through wrc.
    set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> <DEFINES> <INCLUDES> -o <OBJECT> <SOURCE>")
    set(CMAKE_RC_OUTPUT_EXTENSION .res)
    set(CMAKE_EXECUTABLE_SUFFIX ".exe")
    # Winelib links the C library of Linux: Winsock's header must come before the C library's
    # socket headers, so every Win32 source starts with it. The min/max macros would break the
    # standard library. (GoogleTest, compiled as a Unix build, is left out.)
    set(not_gtest "$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,cvr_wine_gtest>>")
    add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:CXX>,${not_gtest}>:SHELL:-include winsock2.h>")
    add_compile_definitions("$<$<COMPILE_LANGUAGE:CXX>:NOMINMAX>")
endif()

# Every library goes into a global list so that tests and programs can link all of them.
define_property(GLOBAL PROPERTY CVR_PORTABLE_LIBS BRIEF_DOCS "portable libraries" FULL_DOCS "x")
define_property(GLOBAL PROPERTY CVR_WIN32_LIBS BRIEF_DOCS "Win32 libraries" FULL_DOCS "x")

# cvr_subsystem(<name> [PORTABLE_LINK libs...] [WIN32_LINK libs...])
# Builds <current dir>/portable/*.cpp into cvr_<name>_portable and, for Wine, the other *.cpp
# files (not *_main.cpp) into cvr_<name>_win32.
function(cvr_subsystem name)
    cmake_parse_arguments(ARG "" "" "PORTABLE_LINK;WIN32_LINK" ${ARGN})
    file(GLOB portable_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/portable/*.cpp)
    set(portable cvr_${name}_portable)
    if(portable_sources)
        add_library(${portable} STATIC ${portable_sources})
        target_link_libraries(${portable} PUBLIC ${ARG_PORTABLE_LINK})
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
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    if(kind STREQUAL "GUI")
        target_link_options(${name} PRIVATE -mwindows)
    else()
        target_link_options(${name} PRIVATE -mconsole)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
