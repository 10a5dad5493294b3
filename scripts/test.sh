#!/bin/sh
# Builds everything, checks the house rules and runs every test under Wine,
# then the Windows test bundle from its unpacked zip (scripts/test-bundle.sh);
# then builds the committed tree twice in two folders and compares the DLL
# and PDB byte for byte, and builds the product with g++ as well, for the
# warnings only g++ has (its DLL is neither tested nor shipped); last, the
# links and anchors of the repository's documents.
# The README's test command, and all that CI runs. ZQ_JOBS sets how many
# compiles, checks and tests run at once (default: the machine's cores); it
# goes to every build, check and ctest call here and in the scripts called.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/test.sh "$@"
zq_setup
ZQ_JOBS=${ZQ_JOBS:-${ZQ_BUILD_JOBS:-$(nproc)}}
export ZQ_JOBS

cmake --preset mingw
cmake --build --preset mingw -j "$ZQ_JOBS"
# The house rules: format and tidy findings in the product fail the run.
sh scripts/check.sh

prefix="$PWD/build/mingw/wineprefix"
zq_start_wine "$prefix"
trap 'zq_stop_wine "$prefix"' EXIT INT TERM
ctest --preset mingw -j "$ZQ_JOBS" "$@"
sh scripts/test-bundle.sh

sh scripts/check-reproducible.sh
cmake --preset mingw-gcc -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset mingw-gcc --target tandrelagent -j "$ZQ_JOBS"
echo "test: g++ builds the product without a warning"
sh scripts/check-links.sh
# The sanitizer configuration, then the native fuzzers' seed corpora.
sh scripts/test-ubsan.sh
sh scripts/fuzz.sh
