#!/bin/sh
# Builds everything, checks the house rules and runs every test under Wine;
# then builds the committed tree twice in two folders and compares the DLL
# and PDB byte for byte, and builds the product with g++ as well, for the
# warnings only g++ has (its DLL is neither tested nor shipped).
# The README's test command, and all that CI runs.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/test.sh "$@"
zq_setup

cmake --preset mingw
cmake --build --preset mingw
# The house rules: format and tidy findings in the product fail the run.
sh scripts/check.sh

prefix="$PWD/build/mingw/wineprefix"
zq_start_wine "$prefix"
trap 'zq_stop_wine "$prefix"' EXIT INT TERM
ctest --preset mingw "$@"

sh scripts/check-reproducible.sh
cmake --preset mingw-gcc -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset mingw-gcc --target tandrelagent
echo "test: g++ builds the product without a warning"
# The sanitizer configuration, then the native fuzzers' seed corpora.
sh scripts/test-ubsan.sh
sh scripts/fuzz.sh
