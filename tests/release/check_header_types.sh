#!/bin/sh
# check_header_types.sh PDBUTIL DLL_PDB PROBE_PDB OBJDUMP DLL: every function
# DLL exports has, in its own PDB, the type that the shipped headers give
# it (<export>_fn, recorded in PROBE_PDB as the type of the pointer
# zq_header_<export>): the same return type, parameters and calling
# convention, each written out in full.
set -eu
pdbutil=$1; dll_pdb=$2; probe_pdb=$3; objdump=$4; dll=$5
fail() { echo "FAILED: $*"; exit 1; }

# type_name PDB TYPE_INDEX: a type's name, for the kinds a return type of
# these exports has (a simple type, a class, a pointer to or a const one).
type_name() {
    named=$(LC_ALL=C "$pdbutil" dump -type-index="$2" "$1" | sed -n '/| LF_/,$p')
    case "$named" in
        *LF_POINTER*) echo "$(type_name "$1" "$(printf '%s\n' "$named" | sed -n 's/.*referent = \(0x[0-9A-F]*\).*/\1/p')")*" ;;
        *LF_MODIFIER*) echo "const $(type_name "$1" "$(printf '%s\n' "$named" | sed -n 's/.*referent = \(0x[0-9A-F]*\).*/\1/p')")" ;;
        *LF_STRUCTURE*|*LF_CLASS*) printf '%s\n' "$named" | sed -n 's/.*| LF_[A-Z]* \[size = [0-9]*\] `\(.*\)`$/\1/p' | head -n 1 ;;
        *) echo "?$2" ;;
    esac
}

# signature PDB TYPE_INDEX: "<return> (<parameters>) <convention>" of a
# procedure type, or of the procedure a pointer type points to.
signature() {
    record=$(LC_ALL=C "$pdbutil" dump -type-index="$2" "$1")
    if printf '%s\n' "$record" | grep -q 'LF_POINTER'; then
        signature "$1" "$(printf '%s\n' "$record" | sed -n 's/.*referent = \(0x[0-9A-F]*\).*/\1/p')"
        return
    fi
    printf '%s\n' "$record" | grep -q 'LF_PROCEDURE' || { echo "type $2 of $1 is no procedure: $record" >&2; return 1; }
    result=$(printf '%s\n' "$record" | sed -n 's/.*return type = 0x[0-9A-F]* (\(.*\)), # args.*/\1/p')
    if [ -z "$result" ]; then
        result=$(type_name "$1" "$(printf '%s\n' "$record" | sed -n 's/.*return type = \(0x[0-9A-F]*\), # args.*/\1/p')")
    fi
    list=$(printf '%s\n' "$record" | sed -n 's/.*param list = \(0x[0-9A-F]*\).*/\1/p')
    convention=$(printf '%s\n' "$record" | sed -n 's/.*calling conv = \([^,]*\),.*/\1/p')
    parameters=$(LC_ALL=C "$pdbutil" dump -type-index="$list" "$1" |
        sed -n 's/^ *0x[0-9A-F]*.*: `\(.*\)`$/\1/p' | paste -s -d, - | sed 's/,/, /g')
    printf '%s (%s) %s\n' "$result" "$parameters" "$convention"
}
# type_of PDB KIND NAME: the type index of the first symbol of KIND named NAME.
type_of() {
    LC_ALL=C "$pdbutil" dump -symbols -globals "$1" | grep -A2 "$2 \[size = [0-9]*\] \`$3\`\$" |
        sed -n 's/.*type = `\{0,1\}\(0x[0-9A-F]*\) .*/\1/p' | head -n 1
}

exports=$(LC_ALL=C "$objdump" -p "$dll" | sed -n '/Ordinal\/Name Pointer/,/^$/p' | sed -n 's/^\t\[ *[0-9]*\] \(.*\)/\1/p')
[ -n "$exports" ] || fail "no exports in $dll"
count=0
for name in $exports; do
    exported=$(type_of "$dll_pdb" S_GPROC32 "$name")
    [ -n "$exported" ] || fail "$name: no function of that name in the DLL's PDB"
    declared=$(type_of "$probe_pdb" S_GDATA32 "zq_header_$name")
    [ -n "$declared" ] || fail "$name: the shipped headers declare no ${name}_fn"
    dll_type=$(signature "$dll_pdb" "$exported")
    header_type=$(signature "$probe_pdb" "$declared")
    echo "$name: DLL $dll_type; header ${name}_fn $header_type"
    [ "$dll_type" = "$header_type" ] || fail "$name: the header's type is not the export's"
    count=$((count + 1))
done
echo "$count exports compared"
echo "check_header_types: every export as its header declares it"
