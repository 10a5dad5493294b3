#!/bin/sh
# Builds everything, checks the house rules and runs every test under Wine.
# The README's test command.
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
