#!/bin/sh
# The sanitizer configuration: the product and every test built again with
# undefined behaviour trapped where it happens and with the C++ library's
# precondition checks (cmake --preset mingw-ubsan, build/mingw-ubsan), and
# the whole suite run under Wine in that build's own prefix. A trap ends its
# program with an illegal instruction (wine-run: "exited with status 29"),
# which fails that test by name. Run by scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/test-ubsan.sh "$@"
zq_setup
jobs=${ZQ_JOBS:-$(nproc)}

started=$(date +%s)
cmake --preset mingw-ubsan >/dev/null
cmake --build --preset mingw-ubsan -j "$jobs"
built=$(date +%s)

prefix="$PWD/build/mingw-ubsan/wineprefix"
zq_start_wine "$prefix"
trap 'zq_stop_wine "$prefix"' EXIT INT TERM
ctest --preset mingw-ubsan -j "$jobs" "$@"
echo "test-ubsan: the suite passed with undefined behaviour trapped (build $((built - started)) s, tests $(($(date +%s) - built)) s)"
