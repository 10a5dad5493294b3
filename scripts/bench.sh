#!/bin/sh
# Builds and runs the benchmark program under Wine; prints one table.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_setup
cmake --preset mingw >/dev/null
cmake --build --preset mingw
build=build/mingw
stripped=$(mktemp -d)/tandrelagent.dll
x86_64-w64-mingw32-strip -o "$stripped" "$build/stage/agent/tandrelagent.dll"
size=$(stat -c %s "$stripped")
prefix="$PWD/$build/wineprefix"
trap 'zq_stop_wine "$prefix"' EXIT INT TERM
zq_start_wine "$prefix"
cd "$build/bench/agent_bench"
"../../wine-run" ./agent_bench.exe --stripped-size "$size" "$@"
