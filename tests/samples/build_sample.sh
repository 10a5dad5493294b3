#!/bin/sh
# build_sample.sh CMAKE SAMPLE_SOURCE BUILD TOOLCHAIN INSTALLATION NAME [CMAKE_ARGUMENTS...]:
# configures and builds the sample host as an integrator would, in a build
# of its own that sees only the installation (find_package through
# CMAKE_PREFIX_PATH), with warnings as errors.
set -eu
cmake=$1; source=$2; build=$3; toolchain=$4; installation=$5; name=$6
shift 6
rm -rf "$build"
"$cmake" -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$installation" "$@" > "$build.log" 2>&1 ||
    { cat "$build.log"; exit 1; }
"$cmake" --build "$build" >> "$build.log" 2>&1 || { cat "$build.log"; exit 1; }
[ -f "$build/sample_host.exe" ] || { echo "no sample_host.exe"; exit 1; }
# Only the installation's include folder: no path into this source tree.
if grep -o -e '-I[^ ]*' -e '-isystem [^ ]*' "$build/build.ninja" | grep -v -e "$installation/include" -e 'standins/msabi/runtime/include' -e '/usr/x86_64-w64-mingw32/include' | grep .; then
    echo "the sample was compiled with more than the installed include folder"; exit 1
fi
count=$(sed -n "s/^-- headers compiled alone: //p" "$build.log")
echo "headers compiled alone: $count"
echo "sample_build: $name built"
