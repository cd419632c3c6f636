#!/usr/bin/env bash
# House rules that the compiler does not catch; fails with the offending lines.
#   guard.sh wide_strings ROOT  16-bit wchar_t breaks libstdc++'s wide strings and the C library's
#                               wide functions: none of them anywhere in the project's sources.
#   guard.sh threads ROOT       a thread that calls the Windows API must be made by the Windows
#                               API: no std::thread, std::jthread or pthread_create in Win32 code.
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
        # Windows API; every other source may.
        selected=()
        for f in "${existing[@]}"; do
            case "$f" in
                */portable/* | tests/native/* | tests/fuzz/* | tests/peers/* | bench/*) ;;
                *) selected+=("$f") ;;
            esac
        done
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
