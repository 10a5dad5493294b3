#!/bin/sh
# check_zips.sh CPACK RELEASE_CONFIG KIT_CONFIG VERSION WINE_RUN MAP SOURCE: the release
# zip and the test kit as an integrator gets them, and nothing else: both
# packed, their checksums right (the test-signing root listed beside them),
# unpacked into an empty folder, and from there alone, under a MinGW
# toolchain that finds packages only below its find root (as typical cross
# toolchains do):
# - the zip's own samples/ built through -Dtandrelagent_DIR and run in a
#   suite laid out from the two zips as the kit's README says, to
#   "sample: result: ok";
# - a fresh project that asks for the exact four-field version, links the
#   import library, calls an export directly, copies
#   $<TARGET_RUNTIME_DLLS> beside itself and runs;
# - a 32-bit project refused;
# - every static library that the DLL's link map (MAP) shows named in the
#   zip's THIRD_PARTY_NOTICES.txt and its SPDX document, which names the
#   DLL by its hash;
# - every relative link and anchor of the two zips' documents found in the
#   zips themselves (scripts/check-links.sh).
set -eu
cpack=$1; release_config=$2; kit_config=$3; version=$4; wine_run=$5; map=$6; source=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }

"$cpack" --config "$release_config" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
"$cpack" --config "$kit_config" -B "$work/out" >>"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
(cd "$work/out" && ls) | sed 's/^/release folder: /'
(cd "$work/out" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS beside the zips does not match"
grep -q '  test-signing-root.pem$' "$work/out/SHA256SUMS" || fail "SHA256SUMS does not list the test-signing root"
release_zip=$(ls "$work/out"/tandrelagent-[0-9]*-win64.zip)
kit_zip=$(ls "$work/out"/tandrelagent-testkit-*-win64.zip)
grep -q "  $(basename "$release_zip")\$" "$work/out/SHA256SUMS" && grep -q "  $(basename "$kit_zip")\$" "$work/out/SHA256SUMS" ||
    fail "SHA256SUMS does not list both zips"

# An empty folder with the two zips unpacked in it, and nothing else.
empty=$work/integrator
mkdir "$empty"
(cd "$empty" && cmake -E tar xf "$release_zip" && cmake -E tar xf "$kit_zip")
release=$empty/$(basename "$release_zip" .zip)
kit=$empty/$(basename "$kit_zip" .zip)
for zip in "$release_zip" "$kit_zip"; do
    echo "$(basename "$zip"):"
    (cd "$empty" && find "$(basename "$zip" .zip)" -type f | sort | sed 's/^/  /')
done
(cd "$kit" && sha256sum -c --quiet SHA256SUMS) || fail "the kit's SHA256SUMS does not match its files"
head -n 1 "$kit/README.md" | grep -q 'not the product' || fail "the kit's README does not open by saying it is not the product"
if [ -f "$release/test-signing-root.pem" ]; then
    head -n 1 "$release/README.md" | grep -q 'Test-signed, not for shipping' ||
        fail "a test-signed zip whose README does not say so first"
    osslsigncode verify -CAfile "$release/test-signing-root.pem" -in "$release/tandrelagent.dll" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log"; fail "the zip's DLL does not verify against the zip's root"; }
    echo "README.md: $(head -n 1 "$release/README.md")"
fi

# A typical MinGW cross toolchain: packages only below the find root.
cat > "$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
configure() {
    build=$1; shift
    cmake "$@" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
        -Dtandrelagent_DIR="$release/cmake" >"$build.log" 2>&1 && cmake --build "$build" >>"$build.log" 2>&1 ||
        { cat "$build.log"; fail "building $build failed"; }
}

# The zip's sample, and a suite laid out from the two zips.
configure "$work/sample" -S "$release/samples"
suite=$work/suite
mkdir -p "$suite/agent" "$suite/host" "$work/elsewhere"
cp -r "$release/tandrelagent.dll" "$release/settings" "$kit/agent/"* "$suite/agent/"
cp "$kit/host/"* "$work/sample/sample_host.exe" "$suite/host/"
export ZQ_WIZARD_RECORD="$(winpath "$work/wizard.txt")"
(cd "$work/elsewhere" && "$wine_run" "$suite/host/sample_host.exe" "$(winpath "$suite/agent")") >"$work/sample.txt" 2>&1 || true
tr -d '\r' < "$work/sample.txt" | sed 's/^/  /'
tr -d '\r' < "$work/sample.txt" | grep -q '^sample: result: ok$' || fail "the sample from the two zips did not end with result: ok"

# A project that links the import library and calls an export.
mkdir "$work/consumer-source"
cat > "$work/consumer-source/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.21)
project(consumer LANGUAGES CXX)
find_package(tandrelagent $version EXACT CONFIG REQUIRED)
message(STATUS "tandrelagent \${tandrelagent_VERSION} pre-release: \${tandrelagent_PRERELEASE}")
add_executable(consumer consumer.cpp)
target_link_libraries(consumer PRIVATE tandrelagent::tandrelagent)
target_link_options(consumer PRIVATE -municode -static)
add_custom_command(TARGET consumer POST_BUILD
  COMMAND \${CMAKE_COMMAND} -E copy \$<TARGET_RUNTIME_DLLS:consumer> \$<TARGET_FILE_DIR:consumer>
  COMMAND_EXPAND_LISTS)
message(STATUS "runtime DLLs: \$<TARGET_RUNTIME_DLLS:consumer>")
file(GENERATE OUTPUT runtime_dlls.txt CONTENT "\$<TARGET_RUNTIME_DLLS:consumer>")
PROJECT
cat > "$work/consumer-source/consumer.cpp" <<'SOURCE'
#include <cstdio>

#include "agent/component.h"
#include "agent/interface_ids.h"
#include "bus/component_entries.h"

extern "C" __declspec(dllimport) std::int32_t ZqCreateObject(const wchar_t*, InterfaceId, void**);
extern "C" __declspec(dllimport) void ZqDestroyObject(const wchar_t*, void*);

int wmain() {
    // The header's types are the exports' own: these assignments fail to
    // compile otherwise.
    ZqCreateObject_fn create = &ZqCreateObject;
    ZqDestroyObject_fn destroy = &ZqDestroyObject;
    void* object = nullptr;
    std::int32_t made = create(L"no such object", InterfaceId{}, &object);
    if (object != nullptr) destroy(L"no such object", object);
    std::printf("consumer: ZqCreateObject(\"no such object\") = %d\n", static_cast<int>(made));
    std::printf("consumer: %s\n", made != 0 && object == nullptr ? "ok" : "unexpected");
    return 0;
}
SOURCE
configure "$work/consumer" -S "$work/consumer-source"
case "$release_zip" in *-prerelease-win64.zip) prerelease=ON ;; *) prerelease=OFF ;; esac
grep -q "^-- tandrelagent $version pre-release: $prerelease\$" "$work/consumer.log" ||
    { cat "$work/consumer.log"; fail "the package does not give version $version, pre-release $prerelease"; }
grep "^-- tandrelagent $version pre-release" "$work/consumer.log"
echo "runtime DLLs: $(cat "$work/consumer/runtime_dlls.txt")"
[ "$(cat "$work/consumer/runtime_dlls.txt")" = "$release/tandrelagent.dll" ] || fail "\$<TARGET_RUNTIME_DLLS> is not the zip's DLL"
[ -f "$work/consumer/tandrelagent.dll" ] || fail "the DLL was not copied beside the program"
x86_64-w64-mingw32-objdump -p "$work/consumer/consumer.exe" | grep -q 'DLL Name: tandrelagent.dll' ||
    fail "the program does not import from tandrelagent.dll"
(cd "$work/consumer" && "$wine_run" ./consumer.exe) >"$work/consumer.txt" 2>&1 || true
tr -d '\r' < "$work/consumer.txt" | sed 's/^/  /'
tr -d '\r' < "$work/consumer.txt" | grep -q '^consumer: ok$' || fail "the program linked to the import library did not run"

# A 32-bit project is refused.
mkdir "$work/x86-source"
cat > "$work/x86-source/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.21)
project(x86 LANGUAGES NONE)
set(CMAKE_SIZEOF_VOID_P 4)
find_package(tandrelagent CONFIG)
message(STATUS "tandrelagent_FOUND=${tandrelagent_FOUND}")
PROJECT
cmake -S "$work/x86-source" -B "$work/x86" -Dtandrelagent_DIR="$release/cmake" >"$work/x86.log" 2>&1 || true
grep -q 'tandrelagent_FOUND=0' "$work/x86.log" || { cat "$work/x86.log"; fail "a 32-bit project was not refused"; }
echo "32-bit project: $(grep -m1 -i 'version:.*bit\|64bit' "$work/x86.log" | sed 's/^ *//')"

# The notices and the bill of materials against the link map: the last
# column names a symbol's origin, "library:member.o" or an object file.
notices=$release/THIRD_PARTY_NOTICES.txt
spdx=$release/tandrelagent.spdx.json
libraries=$(awk '$NF ~ /\.o(bj)?$/ { print $NF }' "$map" | sed -n -e 's/^\([^:]*\):.*/\1/p' -e '/:/!{/\.cpp\.obj$/!p}' | sort -u)
[ -n "$libraries" ] || fail "no static library in the link map $map"
named() { sed -n "s/$1//p" "$2" | tr -d '"' | tr ',' '\n' | sed 's/^ *//; s/ *$//'; }
named '^Linked from: ' "$notices" > "$work/notices.names"
named '.*"comment": ".*linked statically from: ' "$spdx" > "$work/spdx.names"
for library in $libraries; do
    grep -qxF "$library" "$work/notices.names" || fail "$library is linked but not in THIRD_PARTY_NOTICES.txt"
    grep -qxF "$library" "$work/spdx.names" || fail "$library is linked but not in the SPDX document"
done
echo "statically linked: $(echo $libraries)"
grep -q '"spdxVersion": "SPDX-2.3"' "$spdx" || fail "the SPDX document is not SPDX 2.3"
grep -q "\"checksumValue\": \"$(sha256sum "$release/tandrelagent.dll" | cut -d' ' -f1)\"" "$spdx" ||
    fail "the SPDX document does not name the zip's DLL by its SHA-256"
grep -q '^Copyright (c) the owners of the Tandrel suite. All rights reserved.$' "$release/LICENSE" ||
    fail "no licence statement of the project's own"
grep '^Version: \|^Licence: ' "$notices" | paste - - | sed 's/^/notices: /'

sh "$source/scripts/check-links.sh" "$release" "$kit" || fail "a document of the zips links to nothing"

echo "check_zips: both zips as an integrator gets them"
