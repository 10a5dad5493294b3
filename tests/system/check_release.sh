#!/bin/sh
# check_release.sh CPACK CPACK_CONFIG LLVM_BIN SOURCE_DIR VERSION STAGE WINE_RUN HOST_TEST
# The release zip, as scripts/release.sh packs it: named with the four-field
# VERSION (and "-prerelease" exactly when the CHANGELOG lists unreleased
# changes), holding exactly what ships with SHA256SUMS inside and beside it.
# Its DLL carries no debug section and no path of the build machine, a
# version resource that agrees with the name, and an Authenticode signature
# that verifies; signing kept the CodeView record, and the signed DLL passes
# the system test (HOST_TEST on a copy of STAGE). The DLL and its PDB (GUID
# and age) lie in a symbol server's layout, the PDB only there, and an
# address inside a known function resolves to that function and its source
# line from the store alone; an address outside the image is an error.
set -eu
cpack=$1; config=$2; llvm=$3; source=$4; version=$5; stage=$6; wine_run=$7; host_test=$8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# Whether this build is a pre-release, read from the CHANGELOG here on its
# own: any line under "## Unreleased" before the next heading.
newest=$(sed -n 's/^## \([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\).*/\1/p' "$source/CHANGELOG.md" | head -n 1)
unreleased=$(awk '/^## / { in_section = ($0 == "## Unreleased") ; next } in_section && NF { n++ } END { print n + 0 }' \
    "$source/CHANGELOG.md")
name=tandrelagent-$version
if [ "$unreleased" -gt 0 ]; then name=$name-prerelease; fi
case "$version" in "$newest".*) ;; *)
    [ "$unreleased" -gt 0 ] || fail "version $version, but the CHANGELOG's newest release is $newest and nothing is unreleased" ;;
esac
name=$name-win64

"$cpack" --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
zip="$work/out/$name.zip"
[ -f "$zip" ] || { echo "no $name.zip; made:"; ls "$work/out"; exit 1; }
(cd "$work/out" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS beside the zip does not match it"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
root="$work/unpacked/$name"
dll="$root/tandrelagent.dll"
pdb=$(ls "$root"/symbols/tandrelagent.pdb/*/tandrelagent.pdb)

summary=$(LC_ALL=C "$llvm/llvm-pdbutil" dump -summary "$pdb")
pdb_guid=$(printf '%s\n' "$summary" | sed -n 's/^ *GUID: {\(.*\)}/\1/p' | tr -d '-')
pdb_age=$(printf '%s\n' "$summary" | awk '$1 == "Age:" { print $2; exit }')
[ -n "$pdb_guid" ] && [ -n "$pdb_age" ] || fail "no GUID and age in the PDB's summary: $summary"
store=symbols/tandrelagent.pdb/$pdb_guid$(printf '%X' "$pdb_age")/tandrelagent.pdb
# A minidump's key for the DLL: TimeDateStamp (eight hex digits) and
# SizeOfImage (hex).
dll_key=$(LC_ALL=C "$llvm/llvm-readobj" --file-headers "$dll" | awk '
    $1 == "TimeDateStamp:" { sub(/.*\(0x/, ""); sub(/\).*/, ""); stamp = sprintf("%08s", toupper($0)); gsub(/ /, "0", stamp) }
    $1 == "SizeOfImage:" { size = sprintf("%X", $2) }
    END { print stamp size }')
dll_store=symbols/tandrelagent.dll/$dll_key/tandrelagent.dll
root_pem=""
[ ! -f "$work/out/test-signing-root.pem" ] || root_pem=test-signing-root.pem

files=$(cd "$root" && find . -type f | sort)
expected=$(printf './%s\n' CHANGELOG.md README.md SECURITY.md SHA256SUMS docs/INTEGRATION.md scripts/resolve-address.sh \
    LICENSE THIRD_PARTY_NOTICES.txt tandrelagent.spdx.json \
    settings/userprocesses/plugins/tandrelagent_plugins.xml "$store" "$dll_store" tandrelagent.dll $root_pem \
    cmake/tandrelagentConfig.cmake cmake/tandrelagentConfigVersion.cmake lib/libtandrelagent.dll.a lib/tandrelagent.lib \
    include/agent/component.h include/agent/interface_ids.h include/bus/bus_interfaces.h \
    include/bus/component_entries.h include/bus/product_info_interface.h include/logging/log_library.h \
    include/userhost/framework_interfaces.h include/userhost/host_interfaces.h \
    samples/CMakeLists.txt samples/README.md samples/sample_host.cpp | sort)
if [ "$files" != "$expected" ]; then
    echo "zip holds:"; echo "$files"; echo "expected:"; echo "$expected"; exit 1
fi
(cd "$root" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS inside the zip does not match its files"
[ "$(wc -l < "$root/SHA256SUMS")" -eq $(($(echo "$files" | wc -l) - 1)) ] || fail "SHA256SUMS does not list every file"
cmp -s "$dll" "$root/$dll_store" || fail "the symbol server's copy differs from the signed tandrelagent.dll"

# The DLL as it ships.
sections=$(LC_ALL=C "$llvm/llvm-readobj" --sections "$dll" | sed -n 's/^ *Name: \([^ ]*\).*/\1/p')
if printf '%s\n' "$sections" | grep -q '^\.debug'; then
    fail "the shipped DLL has debug sections: $(echo $sections)"
fi
# Paths of the build machine, as narrow or as UTF-16 text.
for f in "$dll" "$pdb"; do
    if LC_ALL=C grep -a -q -F "$source" "$f" || LC_ALL=C tr -d '\000' < "$f" | LC_ALL=C grep -a -q -F "$source"; then
        fail "$(basename "$f") names $source"
    fi
done
LC_ALL=C tr -d '\000' < "$dll" | LC_ALL=C grep -a -q "FileVersion$version" ||
    fail "no four-field version $version in the resource"
# VS_FIXEDFILEINFO: its signature, then the file version's two halves at 8,
# the flags at 28; VS_FF_PRERELEASE is 2.
info=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$dll" | head -n 1 | cut -d: -f1)
[ -n "$info" ] || fail "no fixed version information in the resource"
word() { od -An -tu4 -j $((info + $1)) -N 4 "$dll" | tr -d ' '; }
ms=$(word 8); ls=$(word 12); flags=$(word 28)
fixed=$((ms >> 16)).$((ms & 65535)).$((ls >> 16)).$((ls & 65535))
[ "$fixed" = "$version" ] || fail "the resource's FILEVERSION is $fixed, the zip's $version"
if [ "$unreleased" -gt 0 ]; then
    [ $((flags & 2)) -eq 2 ] || fail "a pre-release whose resource lacks VS_FF_PRERELEASE (flags $flags)"
else
    [ $((flags & 2)) -eq 0 ] || fail "a release whose resource says pre-release (flags $flags)"
fi

# The signature, and what signing must not change: the CodeView record
# (GUID, age, PDB name) and the header's time stamp, the build's identity.
# A real certificate's root: ZQ_SIGN_CAFILE, else the system's.
root_ca="$work/out/test-signing-root.pem"
[ -f "$root_ca" ] || root_ca=${ZQ_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}
osslsigncode verify -CAfile "$root_ca" -in "$dll" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; exit 1; }
grep -q '^Signature verification: ok' "$work/verify.log" || { cat "$work/verify.log"; fail "the signature does not verify"; }
identity() {
    LC_ALL=C "$llvm/llvm-readobj" --file-headers --coff-debug-directory "$1" |
        grep -E '^ *(TimeDateStamp|PDBGUID|PDBAge|PDBFileName|SizeOfImage):'
}
built_identity=$(identity "$stage/agent/tandrelagent.dll")
[ "$(identity "$dll")" = "$built_identity" ] || { identity "$dll"; echo "built:"; echo "$built_identity"; fail "signing changed the build's identity"; }
guid=$(printf '%s\n' "$built_identity" | sed -n 's/.*PDBGUID: (\(.*\))/\1/p' |
    awk '{ print $4 $3 $2 $1 $6 $5 $8 $7 $9 $10 $11 $12 $13 $14 $15 $16 }')
age=$(printf '%s\n' "$built_identity" | awk '$1 == "PDBAge:" { print $2 }')
[ "$guid $age" = "$pdb_guid $pdb_age" ] || fail "the DLL records GUID $guid age $age, the PDB is $pdb_guid age $pdb_age"

# The signed DLL in a copy of the staged installation passes the system test.
mkdir -p "$work/stage/agent" "$work/stage/host"
cp "$stage/host/zquserhost.exe" "$stage/host/msgbus.dll" "$stage/host/hostconfig.dll" "$work/stage/host/"
cp -R "$stage/agent/settings" "$stage/agent/framework.dll" "$stage/agent/log.dll" "$stage/agent/zqtpwiz.exe" \
    "$work/stage/agent/"
cp "$dll" "$work/stage/agent/"
cp "$host_test" "$work/stage/"
ZQ_TEST_STAGE="Z:$(printf '%s' "$work/stage" | tr / '\\')"
export ZQ_TEST_STAGE
(cd "$work/stage" && "$wine_run" ./"$(basename "$host_test")") >"$work/system.log" 2>&1 || true
# The test program's own closing line, as its registration reads it: a
# skipped case is no pass here either.
grep -q '^zq-gtest: [1-9][0-9]* passed, 0 skipped, 0 failed' "$work/system.log" &&
    ! grep -q '^\[  FAILED  \]' "$work/system.log" ||
    { cat "$work/system.log"; fail "the signed DLL fails the system test"; }
echo "signed DLL: $(grep '^zq-gtest:' "$work/system.log")"

# An offset inside StartTandrelOptimizer, as a crash report gives it, found
# and resolved through the PDB: its public symbol's section and offset, the
# section's address, then the symbolizer on the shipped DLL, which carries no
# debug information of its own.
public=$(LC_ALL=C "$llvm/llvm-pdbutil" dump -publics "$pdb" |
    grep -A1 'S_PUB32 .*`_ZN18TandrelAgentPlugin21StartTandrelOptimizer' | sed -n 's/.*addr = \([0-9]*\):\([0-9]*\).*/\1 \2/p')
[ -n "$public" ] || fail "StartTandrelOptimizer is not among the PDB's public symbols"
segment=${public% *}; offset=${public#* }
section_va=$(LC_ALL=C "$llvm/llvm-pdbutil" dump -section-headers "$pdb" |
    awk -v n="$segment" '/SECTION HEADER #/ { s = substr($3, 2) + 0 } s == n + 0 && $2 == "virtual" && $3 == "address" { print $1; exit }')
rva=$(printf '0x%x' $((0x$section_va + offset + 16)))
# From the store alone: its DLL and its PDB, nothing else of the zip.
cp -R "$root/symbols" "$work/store"
resolved=$(sh "$source/scripts/resolve-address.sh" --symbols "$work/store" "$work/store/${dll_store#symbols/}" \
    "tandrelagent.dll+$rva" 2>&1) || { echo "$resolved"; exit 1; }
echo "$resolved"
printf '%s\n' "$resolved" | grep -q "tandrelagent.dll+$rva: TandrelAgentPlugin::StartTandrelOptimizer(.* at agent[\\\\/]optimizer_launch\.cpp:[1-9]" ||
    fail "the address did not resolve to StartTandrelOptimizer in agent/optimizer_launch.cpp"
size=$(LC_ALL=C "$llvm/llvm-readobj" --file-headers "$dll" | awk '$1 == "SizeOfImage:" { print $2 }')
if outside=$(sh "$source/scripts/resolve-address.sh" "$dll" "$(printf 'tandrelagent.dll+0x%x' "$size")" 2>&1); then
    echo "$outside"; fail "an address outside the image resolved"
fi
printf '%s\n' "$outside" | grep -q 'outside the image' || { echo "$outside"; fail "no error for an address outside the image"; }

echo "release: $name.zip: $(echo $files | sed 's|\./||g'); PDB GUID $pdb_guid age $pdb_age"
echo "check_release: release package as expected"
