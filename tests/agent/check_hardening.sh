#!/bin/sh
# check_hardening.sh LLVM_BIN DLL PDB : the shipped DLL carries what a
# Windows release gate (Microsoft's SDL, BinSkim) reads in a binary. Each
# line names the rule a value stands for; any missing one fails the check.
set -u
bin=$1; dll=$2; pdb=$3
[ -f "$dll" ] || { echo "check_hardening: no file $dll"; exit 1; }
[ -f "$pdb" ] || { echo "check_hardening: no file $pdb"; exit 1; }
headers=$(LC_ALL=C "$bin/llvm-readobj" --file-headers --sections --coff-load-config --coff-debug-directory "$dll") ||
    { echo "check_hardening: llvm-readobj could not read $dll"; exit 1; }
failed=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failed=1; }
has() { printf '%s\n' "$headers" | grep -q -- "$1"; }
value() { printf '%s\n' "$headers" | sed -n "s/^ *$1: *//p" | head -n 1; }

for flag in DYNAMIC_BASE:BA2009 HIGH_ENTROPY_VA:BA2015 NX_COMPAT:BA2016 GUARD_CF:BA2008; do
    name=${flag%%:*}
    if has "IMAGE_DLL_CHARACTERISTICS_$name "; then pass "${flag#*:} $name"; else fail "${flag#*:} $name is not set"; fi
done
if has "IMAGE_DLL_CHARACTERISTICS_EX_CET_COMPAT"; then pass "BA2025 CET shadow-stack compatible"
else fail "BA2025 no CET_COMPAT in the extended DLL characteristics"; fi

# BA2021: no section both writable and executable.
wx=$(printf '%s\n' "$headers" | awk '/Name: /{name=$2} /IMAGE_SCN_MEM_EXECUTE/{x[name]=1} /IMAGE_SCN_MEM_WRITE/{w[name]=1}
    END{for (n in x) if (w[n]) printf "%s ", n}')
if [ -z "$wx" ]; then pass "BA2021 no writable and executable section"; else fail "BA2021 writable and executable: $wx"; fi

# BA2008: the guard's flags, and a table of call targets that is not empty.
size=$(value Size)
flags=$(printf '%s\n' "$headers" | sed -n 's/^ *GuardFlags \[ (\(0x[0-9A-Fa-f]*\)).*/\1/p' | head -n 1)
count=$(value GuardCFFunctionCount); table=$(value GuardCFFunctionTable)
check=$(value GuardCFCheckFunction); dispatch=$(value GuardCFCheckDispatch)
if [ -n "$size" ] && [ $((size)) -ge $((0x94)) ]; then pass "load configuration of $size bytes"
else fail "no load configuration reaching the guard's fields (Size: ${size:-none})"; fi
if [ -n "$flags" ] && [ $((flags & 0x500)) -eq $((0x500)) ]; then pass "BA2008 GuardFlags $flags: CF_INSTRUMENTED, FUNCTION_TABLE_PRESENT"
else fail "BA2008 GuardFlags ${flags:-none} lack CF_INSTRUMENTED or FUNCTION_TABLE_PRESENT"; fi
if [ -n "$count" ] && [ "$count" -gt 0 ] && [ $((table)) -ne 0 ]; then pass "BA2008 guard table of $count functions at $table"
else fail "BA2008 the guard table is empty (${count:-none} functions)"; fi
if [ $((check)) -ne 0 ] && [ $((dispatch)) -ne 0 ]; then pass "BA2008 guard check $check and dispatch $dispatch pointers"
else fail "BA2008 the guard's check or dispatch pointer is missing"; fi

# BA2011/BA2014: the stack cookie is the one the stack protector reads, so
# that the loader randomises it; and no function's frame says "safe buffers".
cookie=$(value SecurityCookie)
guard=$(LC_ALL=C "$bin/llvm-pdbutil" dump --publics "$pdb" | awk '/`__stack_chk_guard`/{getline; if (match($0, /addr = [0-9A-Fa-f]+:[0-9A-Fa-f]+/)) print substr($0, RSTART + 7, RLENGTH - 7)}' | head -n 1)
base=$(value ImageBase)
rva=""
if [ -n "$guard" ]; then
    # Section number and offset, both in decimal.
    section=$(echo "${guard%%:*}" | sed 's/^0*//'); offset=$(echo "${guard#*:}" | sed 's/^0*//')
    offset=${offset:-0}
    start=$(printf '%s\n' "$headers" | awk -v n="$section" '/Section \{/{i++} i==n && /VirtualAddress:/{print $2; exit}')
    [ -n "$start" ] && rva=$((start + offset))
fi
if [ -n "$cookie" ] && [ -n "$rva" ] && [ $((cookie)) -eq $((base + rva)) ]; then
    pass "BA2011 SecurityCookie $cookie is __stack_chk_guard"
else fail "BA2011 SecurityCookie ${cookie:-none} is not __stack_chk_guard (${guard:-not found})"; fi
frames=$(LC_ALL=C "$bin/llvm-pdbutil" dump --symbols "$pdb" |
    awk '/Mod [0-9]+ \|/{p = ($0 ~ /zq_/)} p && /S_FRAMEPROC/{f++} p && /flags = .*safe buffers/{s++} END{print f + 0, s + 0}')
set -- $frames
if [ "$1" -gt 0 ] && [ "$2" -eq 0 ]; then pass "BA2014 none of the product's $1 frame records says safe buffers"
else fail "BA2014 $2 of the product's $1 frame records say safe buffers"; fi

# BA2004: the PDB hashes the product's sources with SHA-256, never MD5.
files=$(LC_ALL=C "$bin/llvm-pdbutil" dump --files "$pdb")
md5=$(printf '%s\n' "$files" | grep -c '(MD5') || true
sha=$(printf '%s\n' "$files" | grep -c '(SHA-256') || true
if [ "$md5" -eq 0 ] && [ "$sha" -gt 0 ]; then pass "BA2004 $sha source files hashed with SHA-256, none with MD5"
else fail "BA2004 $md5 source files hashed with MD5 ($sha with SHA-256)"; fi

[ "$failed" -eq 0 ] || { echo "check_hardening: the DLL fails the release gate"; exit 1; }
echo "check_hardening: release gate flags present"
