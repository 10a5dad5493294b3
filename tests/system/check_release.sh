#!/bin/sh
# check_release.sh CPACK CPACK_CONFIG OBJDUMP SOURCE_DIR VERSION: the release
# zip holds exactly what ships; its DLL carries no debug section and no path
# of the build machine, a build id and a four-field version; its symbol file
# is the DLL's own (same build id, the CRC its debug link names) and resolves
# an address inside the DLL to a function and a source line of this library.
set -eu
cpack=$1; config=$2; objdump=$3; source=$4; version=$5
tools=${objdump%objdump}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
zip="$work/out/tandrelagent-$version-win64.zip"
[ -f "$zip" ] || { echo "no $zip; made:"; ls "$work/out"; exit 1; }
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
root="$work/unpacked/tandrelagent-$version-win64"
files=$(cd "$work/unpacked" && find . -type f | sort)
expected=$(printf "./tandrelagent-$version-win64/%s\n" CHANGELOG.md README.md SECURITY.md docs/INTEGRATION.md \
    settings/userprocesses/plugins/tandrelagent_plugins.xml symbols/tandrelagent.dll.debug tandrelagent.dll | sort)
if [ "$files" != "$expected" ]; then
    echo "zip holds:"; echo "$files"; echo "expected:"; echo "$expected"; exit 1
fi

dll="$root/tandrelagent.dll"
debug="$root/symbols/tandrelagent.dll.debug"
sections=$(LC_ALL=C "$objdump" -h "$dll")
if printf '%s\n' "$sections" | grep -q ' \.debug_'; then
    echo "the shipped DLL has debug sections:"; printf '%s\n' "$sections" | grep ' \.debug_'; exit 1
fi
printf '%s\n' "$sections" | grep -q ' \.gnu_debuglink ' || { echo "the shipped DLL has no debug link"; exit 1; }
# Paths of the build machine, as narrow or as UTF-16 text.
if LC_ALL=C grep -a -q -F "$source" "$dll" || LC_ALL=C tr -d '\000' < "$dll" | LC_ALL=C grep -a -q -F "$source"; then
    echo "the shipped DLL names $source"; exit 1
fi
LC_ALL=C tr -d '\000' < "$dll" | LC_ALL=C grep -a -q "FileVersion$version\.[0-9]" ||
    { echo "no four-field version $version.N in the resource"; exit 1; }

build_id() { LC_ALL=C "$objdump" -p "$1" | sed -n 's/.*RSDS signature \([0-9a-f]*\).*/\1/p'; }
dll_id=$(build_id "$dll")
debug_id=$(build_id "$debug")
[ -n "$dll_id" ] || { echo "the shipped DLL has no build id"; exit 1; }
[ "$dll_id" = "$debug_id" ] || { echo "build ids differ: DLL $dll_id, symbol file $debug_id"; exit 1; }

# The debug link ends with the CRC-32 of the symbol file; gzip's trailer
# carries the same CRC of its input, both little-endian.
link=$(printf '%s\n' "$sections" | awk '$2 == ".gnu_debuglink" { print $3, $6 }')
size=$((0x${link% *})); offset=$((0x${link#* }))
link_crc=$(tail -c +$((offset + size - 3)) "$dll" | head -c 4 | od -An -tx1 | tr -d ' \n')
file_crc=$(gzip -c < "$debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
[ "$link_crc" = "$file_crc" ] || { echo "debug link CRC $link_crc, symbol file CRC $file_crc"; exit 1; }

# An offset inside StartTandrelOptimizer, as a crash report gives it.
base=$(LC_ALL=C "$objdump" -p "$debug" | awk '$1 == "ImageBase" { print $2 }')
symbol=$("${tools}nm" -C "$debug" | awk '/ TandrelAgentPlugin::StartTandrelOptimizer\(/ { print $1; exit }')
[ -n "$symbol" ] || { echo "StartTandrelOptimizer not in the symbol file"; exit 1; }
rva=$(printf '0x%x' $((0x$symbol - 0x$base + 16)))
resolved=$(sh "$(dirname "$0")/../../scripts/resolve-address.sh" "$debug" "tandrelagent.dll+$rva")
echo "$resolved"
printf '%s\n' "$resolved" | grep -q "tandrelagent.dll+$rva: TandrelAgentPlugin::StartTandrelOptimizer(.* at \(\./\)\{0,1\}agent/optimizer_launch\.cpp:[0-9]" ||
    { echo "the address did not resolve to StartTandrelOptimizer in agent/optimizer_launch.cpp"; exit 1; }

echo "release: $(echo $files | sed "s|./tandrelagent-$version-win64/||g"); build id $dll_id"
echo "check_release: release package as expected"
