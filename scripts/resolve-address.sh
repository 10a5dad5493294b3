#!/bin/sh
# resolve-address.sh SYMBOL_FILE ADDRESS...
# The function and source line of each address in tandrelagent.dll, from the
# release's symbol file (symbols/tandrelagent.dll.debug). An address is an
# offset into the loaded DLL, as a crash report gives it
# ("tandrelagent.dll+0x2610", "0x2610"); the DLL's load address does not
# matter. Prints the build id the symbol file belongs to first: it must equal
# the CodeView signature that the crash dump records for tandrelagent.dll.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: sh scripts/resolve-address.sh SYMBOL_FILE ADDRESS..." >&2
    exit 2
fi
tools=x86_64-w64-mingw32-
command -v ${tools}addr2line >/dev/null 2>&1 ||
    { echo "${tools}addr2line is missing (package binutils-mingw-w64-x86-64)" >&2; exit 1; }
symbols=$1; shift
headers=$(LC_ALL=C ${tools}objdump -p "$symbols")
base=$(printf '%s\n' "$headers" | awk '$1 == "ImageBase" { print $2 }')
[ -n "$base" ] || { echo "$symbols: not a symbol file of a Windows DLL" >&2; exit 1; }
echo "build id: $(printf '%s\n' "$headers" | sed -n 's/.*RSDS signature \([0-9a-f]*\) age \([0-9]*\).*/\1 (age \2)/p')"
for address in "$@"; do
    offset=${address##*+}
    case "$offset" in 0x*|0X*) ;; *) offset="0x$offset" ;; esac
    printf '%s: ' "$address"
    ${tools}addr2line -f -C -i -p -e "$symbols" "$(printf '0x%x' $((0x$base + offset)))"
done
