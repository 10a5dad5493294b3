#!/bin/sh
# check_exports.sh OBJDUMP DLL NAME... : the export table holds exactly these
# plain names, nothing decorated, nothing else.
objdump=$1; dll=$2; shift 2
names=$(LC_ALL=C "$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$names" != "$expected" ]; then
    echo "export table of $dll:"; echo "$names"
    echo "expected:"; echo "$expected"
    exit 1
fi
echo "exports: $(echo $names)"
echo "check_exports: export table as expected"
