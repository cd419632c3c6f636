#!/usr/bin/env bash
# House rules that the compiler does not catch; fails with the offending lines.
#   guard.sh wide_strings ROOT  16-bit wchar_t breaks libstdc++'s wide strings and the C library's
#                               wide functions: none of them anywhere in the project's sources.
#   guard.sh threads ROOT       a thread that calls the Windows API must be made by the Windows
#                               API: no std::thread, std::jthread or pthread_create in Win32 code.
#   guard.sh layers ROOT        each folder includes only the layers below it (cmake/layers.txt).
#   guard.sh winsock_names ROOT WINE_BUILD
#                               portable code calls no function by a name that Winsock exports:
#                               in a Winelib program that imports ws2_32 such a call binds to
#                               Winsock (core/posix/portable/system_socket.h is the way to the
#                               system's sockets). Checks the Wine flavour's portable libraries.
set -uo pipefail
kind=$1
root=$2
cd "$root" || exit 2

# The project's C and C++ sources, tracked or new (not ignored).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -co --exclude-standard -- \
        '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inl' '*.rc' | sort -u)
else
    mapfile -t files < <(find . -path ./build -prune -o -type f \
        \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.h' \
           -o -name '*.hh' -o -name '*.hpp' -o -name '*.inl' -o -name '*.rc' \) -print | sed 's|^\./||')
fi
existing=()
for f in "${files[@]}"; do [[ -f "$f" ]] && existing+=("$f"); done

case "$kind" in
    wide_strings)
        pattern='std::(wstring|wstringstream|wostringstream|wistringstream|wstring_view|to_wstring)\b'
        pattern+='|std::basic_string[[:space:]]*<[[:space:]]*wchar_t'
        pattern+='|\b(wcs[a-z]+|_wcs[a-z]+|wmem(cpy|move|set|cmp|chr)|wprintf|swprintf|vswprintf'
        pattern+='|fwprintf|vfwprintf|vwprintf|_?snwprintf|wscanf|swscanf|fwscanf|mbstowcs|wcstombs'
        pattern+='|mbsrtowcs|wcsrtombs|mbrtowc|wcrtomb|towupper|towlower|wcwidth|fgetws|fputws'
        pattern+='|_wtoi|_wtol|_wfopen)[[:space:]]*\('
        selected=("${existing[@]}")
        ;;
    threads)
        pattern='\bstd::j?thread\b|\bpthread_create\b'
        # Portable code, native tests, fuzz targets, test peers and benchmarks never call the
        # Windows API; every other source may. tests/wine/library_thread.cpp starts a thread as a
        # library does (the crash test's foreign thread) and calls nothing of the Windows API.
        selected=()
        for f in "${existing[@]}"; do
            case "$f" in
                */portable/* | tests/native/* | tests/fuzz/* | tests/peers/* | bench/* | \
                    tests/wine/library_thread.cpp) ;;
                *) selected+=("$f") ;;
            esac
        done
        ;;
    layers)
        # The layers are the rows of cmake/layers.txt, which cmake/Cvr.cmake (cvr_layer_entries)
        # reads too: each library and program is given the same view of the tree, so the
        # compiler holds these lines as well. The tests and benchmarks see all.
        # A file's row is its folder's, or that of the nearest folder around it that has one.
        declare -A layer_entries=()
        while IFS= read -r row; do
            [[ $row =~ ^([a-z0-9_/]+):(.*)$ ]] || continue
            layer_entries[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
        done <cmake/layers.txt
        layer_rule() {  # file, included header -> sets reason when forbidden
            local file=$1 header=$2 folder entry entries may=""
            reason=""
            case "$file" in
                tests/* | bench/*) return ;;
            esac
            folder=${file%/*}
            while [[ -z ${layer_entries[$folder]+set} && $folder == */* ]]; do
                folder=${folder%/*}
            done
            if [[ -z ${layer_entries[$folder]+set} ]]; then
                reason="$folder/ is a folder of no layer"
                return
            fi
            read -ra entries <<<"${layer_entries[$folder]}"
            for entry in "${entries[@]}"; do
                # In brackets: seen only through a header of the layer, never included.
                [[ $entry == \[* ]] && continue
                [[ $header == "$entry" || $header == "$entry"/* ]] && return
                may+=" $entry"
            done
            reason="$folder/ never includes $header (it may include:$may)"
        }
        hits=""
        # file:line:header for every quoted include with a folder.
        while IFS=: read -r f line header; do
            layer_rule "$f" "$header"
            [[ -n "$reason" ]] && hits+="$f:$line: #include \"$header\": $reason"$'\n'
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/[^"]*"' -- "${existing[@]}" |
                 sed -E 's/^([^:]*):([0-9]+):.*"([^"]*)".*/\1:\2:\3/')
        if [[ -n "$hits" ]]; then
            echo "guard layers: includes across layers:"
            printf '%s' "$hits"
            exit 1
        fi
        echo "guard layers: ${#existing[@]} files clean"
        exit 0
        ;;
    winsock_names)
        build=${3:-}
        stubs=/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/libws2_32.a
        [[ -f $stubs ]] || { echo "guard winsock_names: no $stubs"; exit 2; }
        # The port-mapping tool's library is left out: cvupnp.exe imports no ws2_32, so its names
        # are the C library's (the Wine tests that link it never call its option parser).
        mapfile -t archives < <(find "$build" -name 'libcvr_*_portable.a' \
                                    ! -name libcvr_cvupnp_portable.a 2>/dev/null | sort)
        [[ ${#archives[@]} -gt 0 ]] || { echo "guard winsock_names: no portable libraries in '$build'"; exit 2; }
        # Every function ws2_32 exports under its own name (WSA* names cannot clash).
        exported=$(nm --defined-only "$stubs" 2>/dev/null | awk '$2 == "T" && $3 !~ /^(__|WSA)/ {print $3}' | sort -u)
        [[ -n $exported ]] || { echo "guard winsock_names: no exports read from $stubs"; exit 2; }
        hits=$(for a in "${archives[@]}"; do
                   nm -A -u "$a" 2>/dev/null | awk '{print $1, $NF}'
               done | sort -k2 | join -1 2 -2 1 -o 1.1,1.2 - <(echo "$exported") | sort -u)
        if [[ -n "$hits" ]]; then
            echo "guard winsock_names: portable code calls Winsock's names (use cvr::sys):"
            echo "$hits" | sed "s|$build/||"
            exit 1
        fi
        echo "guard winsock_names: ${#archives[@]} portable libraries clean"
        exit 0
        ;;
    *)
        echo "guard: unknown check '$kind'" >&2
        exit 2
        ;;
esac

[[ ${#selected[@]} -eq 0 ]] && { echo "guard $kind: no sources"; exit 0; }
hits=$(grep -nE "$pattern" -- "${selected[@]}")
if [[ -n "$hits" ]]; then
    echo "guard $kind: forbidden use in the project's sources:"
    echo "$hits"
    exit 1
fi
echo "guard $kind: ${#selected[@]} files clean"
