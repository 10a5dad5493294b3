#!/bin/sh
# Builds everything and runs every test under Wine. The README's test command.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_setup

cmake --preset mingw
cmake --build --preset mingw

prefix="$PWD/build/mingw/wineprefix"
trap 'zq_stop_wine "$prefix"' EXIT INT TERM
zq_start_wine "$prefix"
ctest --preset mingw "$@"
