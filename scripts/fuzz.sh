#!/bin/sh
# The native fuzzers (tests/fuzz/): built for Linux with the host's clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz,
# and each one's seed corpus replayed once (a CTest entry per fuzzer). Run
# by scripts/test.sh; a long run of one fuzzer is in docs/TESTING.md.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/fuzz.sh "$@"
zq_setup
jobs=${ZQ_JOBS:-$(nproc)}

cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz -j "$jobs" --output-on-failure "$@"
echo "fuzz: every seed corpus replayed without a finding"
