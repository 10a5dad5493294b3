#!/bin/sh
# Builds the DLL and packs the release: build/mingw/release/
# tandrelagent-<version>-win64.zip with the stripped DLL, the plug-ins file,
# the symbol file, the README, the CHANGELOG and the integration reference.
# ZQ_BUILD_NUMBER=N (0-65535) sets the version's fourth field; without it the
# field is the commit count of the source tree.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/release.sh "$@"
zq_setup

cmake --preset mingw -DZQ_BUILD_NUMBER="${ZQ_BUILD_NUMBER:-}"
cmake --build --preset mingw --target tandrelagent
rm -rf build/mingw/release
cpack --config build/mingw/CPackConfig.cmake
zip=$(ls build/mingw/release/tandrelagent-*-win64.zip)
echo
echo "$zip:"
cmake -E tar tvf "$zip"
