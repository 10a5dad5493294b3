#!/bin/sh
# Builds the DLL of the committed source tree (HEAD) twice, from two copies
# in folders of different names and depths, and compares what ships: the
# DLL and its PDB must be the same bytes. Run by CI after the tests.
# ZQ_JOBS (or its older name ZQ_BUILD_JOBS) sets the parallel compiles of
# each build.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_setup

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
number=$(git rev-list --count HEAD)
jobs=${ZQ_JOBS:-${ZQ_BUILD_JOBS:-$(nproc)}}
sums=""
for tree in "$work/one/src" "$work/second-folder/deeper/tandrelagent"; do
    mkdir -p "$tree"
    git archive HEAD | tar -x -C "$tree"
    start=$(date +%s)
    (cd "$tree" && cmake --preset mingw -DZQ_BUILD_NUMBER="$number" -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1 &&
        cmake --build --preset mingw --target tandrelagent -j "$jobs" >"$work/build.log" 2>&1) ||
        { cat "$work/configure.log" "$work/build.log"; echo "check-reproducible: the build in $tree failed"; exit 1; }
    sum=$(cd "$tree/build/mingw" && sha256sum stage/agent/tandrelagent.dll symbols/tandrelagent.pdb)
    echo "$tree ($(($(date +%s) - start)) s):"
    echo "$sum" | sed 's/^/  /'
    if [ -n "$sums" ] && [ "$sum" != "$sums" ]; then
        for f in stage/agent/tandrelagent.dll symbols/tandrelagent.pdb; do
            cmp -l "$work/one/src/build/mingw/$f" "$tree/build/mingw/$f" | head -n 5 | sed "s|^|  $f differs at |"
        done
        echo "check-reproducible: FAILED: two builds of $(git rev-parse --short HEAD) differ"
        exit 1
    fi
    sums=$sum
done
echo "check-reproducible: two builds of $(git rev-parse --short HEAD) in two folders are the same bytes"
