#!/bin/sh
# resolve-address.sh [--symbols STORE] [--] DLL ADDRESS...
# The function and source line of each address in tandrelagent.dll, from its
# PDB with LLVM's tools. The PDB is looked for beside the DLL, then in a
# symbol store (STORE/tandrelagent.pdb/<GUID><age>/tandrelagent.pdb): STORE,
# else the symbols/ folder beside the DLL, as in the release zip. DLL may be
# a deployed copy, or the one in the store
# (STORE/tandrelagent.dll/<TimeDateStamp><SizeOfImage>/tandrelagent.dll). An address is an offset into the loaded DLL, as a crash report gives
# it ("tandrelagent.dll+0x2610", "0x2610"); the DLL's load address does not
# matter. Prints the PDB's GUID and age first: they must equal the CodeView
# record that the crash dump shows for tandrelagent.dll (WinDbg: lmv). Exits
# non-zero when the PDB is not the DLL's, or an address lies outside the
# image or in no function.
set -eu
usage() { echo "usage: sh scripts/resolve-address.sh [--symbols STORE] [--] DLL ADDRESS..." >&2; exit 2; }
store=""
while [ $# -gt 0 ]; do
    case "$1" in
        --symbols) [ $# -ge 2 ] || usage; store=$2; shift 2 ;;
        --) shift; break ;;
        -*) echo "resolve-address: unknown option $1" >&2; usage ;;
        *) break ;;
    esac
done
[ $# -ge 2 ] || usage
tool() {
    for t in "$1-16" "$1" "/usr/lib/llvm-16/bin/$1"; do
        if command -v "$t" >/dev/null 2>&1; then echo "$t"; return; fi
    done
    echo "$1 is missing (package llvm-16, or any LLVM 14 or later)" >&2
    exit 1
}
readobj=$(tool llvm-readobj)
pdbutil=$(tool llvm-pdbutil)
symbolizer=$(tool llvm-symbolizer)
dll=$1; shift
folder=$(cd "$(dirname "$dll")" && pwd)
name=$(basename "$dll")

headers=$(LC_ALL=C "$readobj" --file-headers --coff-debug-directory "$dll" 2>&1) ||
    { echo "$dll: not a Windows DLL: $headers" >&2; exit 1; }
base=$(printf '%s\n' "$headers" | awk '$1 == "ImageBase:" { print $2; exit }')
size=$(printf '%s\n' "$headers" | awk '$1 == "SizeOfImage:" { print $2; exit }')
pdb=$(printf '%s\n' "$headers" | awk '$1 == "PDBFileName:" { print $2; exit }')
[ -n "$pdb" ] || { echo "$dll: no CodeView record naming a PDB" >&2; exit 1; }
# The record holds the GUID's bytes; its text form reverses the first three
# fields.
guid=$(printf '%s\n' "$headers" | sed -n 's/.*PDBGUID: (\(.*\))/\1/p' |
    awk '{ print $4 $3 $2 $1 $6 $5 $8 $7 $9 $10 $11 $12 $13 $14 $15 $16 }')
age=$(printf '%s\n' "$headers" | awk '$1 == "PDBAge:" { print $2; exit }')
[ -n "$store" ] || store=$folder/symbols
pdb_file=$folder/$pdb
if [ ! -f "$pdb_file" ]; then
    pdb_file=$store/$pdb/$guid$(printf '%X' "$age")/$pdb
    [ -f "$pdb_file" ] ||
        { echo "$pdb: neither beside $name nor in the symbol store ($pdb_file)" >&2; exit 1; }
fi
summary=$(LC_ALL=C "$pdbutil" dump -summary "$pdb_file")
pdb_guid=$(printf '%s\n' "$summary" | sed -n 's/^ *GUID: {\(.*\)}/\1/p' | tr -d '-')
pdb_age=$(printf '%s\n' "$summary" | awk '$1 == "Age:" { print $2; exit }')
echo "$pdb_file: GUID $pdb_guid age $pdb_age"
if [ "$pdb_guid" != "$guid" ] || [ "$pdb_age" != "$age" ]; then
    echo "$pdb is not the PDB of $name: $name records GUID $guid age $age" >&2
    exit 1
fi

# The symbolizer finds the PDB by the name the record holds, from the DLL's
# folder: the two side by side in a folder of their own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dll" "$work/$name"
cp "$pdb_file" "$work/$pdb"

status=0
for address in "$@"; do
    offset=${address##*+}
    offset=${offset#0x}; offset=${offset#0X}
    case "$offset" in ''|*[!0-9a-fA-F]*)
        echo "$address: not an offset (tandrelagent.dll+0x1234 or 0x1234)" >&2; status=1; continue ;;
    esac
    if [ ${#offset} -gt 8 ] || [ $((0x$offset)) -ge $((size)) ]; then
        echo "$address: outside the image of $name (0x0 to $(printf '0x%x' $((size - 1))))" >&2
        status=1; continue
    fi
    resolved=$(cd "$work" && "$symbolizer" --obj="$name" --pretty-print --inlining \
        "$(printf '0x%x' $((base + 0x$offset)))")
    case "$resolved" in "??"* | " at ??:"* | "")
        echo "$address: in no function of $pdb" >&2; status=1; continue ;;
    esac
    printf '%s: %s\n' "$address" "$resolved"
done
exit "$status"
