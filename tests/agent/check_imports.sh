#!/bin/sh
# check_imports.sh OBJDUMP DLL : every library the DLL imports statically is
# one Windows maps from its known-DLL list, never a file found by search.
# A static import of any other library is resolved in the host executable's
# folder first, so a file planted there would run inside the host.
#
# The list relied on: the values of
#   HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs
# on Windows 10 and 11 (64-bit), less the WOW64 and emulation entries, plus
# ntdll.dll and kernelbase.dll, which the loader maps from \KnownDlls too.
# Keep it to names present on every supported Windows: adding one here is a
# claim about every customer's machine.
known="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 kernelbase msctf
msvcrt normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32"
objdump=$1; dll=$2
[ -f "$dll" ] || { echo "check_imports: no file $dll"; exit 1; }
imports=$(LC_ALL=C "$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' |
          tr 'A-Z' 'a-z' | sed 's/\.dll$//' | sort -u)
[ -n "$imports" ] || { echo "check_imports: $objdump found no import table in $dll"; exit 1; }
bad=""
for name in $imports; do
    case " $(echo $known) " in
    *" $name "*) ;;
    *) bad="$bad $name.dll" ;;
    esac
done
echo "imports: $(echo $imports)"
if [ -n "$bad" ]; then
    echo "not a known DLL, so found by search beside the host first:$bad"
    exit 1
fi
echo "check_imports: only known DLLs imported"
