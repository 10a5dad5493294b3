#!/bin/sh
# Builds and runs the benchmark program under Wine; prints one table, then
# the sections of the stripped tandrelagent.dll.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/bench.sh "$@"
zq_setup
cmake --preset mingw >/dev/null
cmake --build --preset mingw >/dev/null
build=build/mingw
work=$(mktemp -d)
stripped="$work/tandrelagent.dll"
x86_64-w64-mingw32-strip -o "$stripped" "$build/stage/agent/tandrelagent.dll"
size=$(stat -c %s "$stripped")
prefix="$PWD/$build/wineprefix"
trap 'rm -rf "$work"' EXIT INT TERM
zq_start_wine "$prefix"
trap 'zq_stop_wine "$prefix"; rm -rf "$work"' EXIT INT TERM
(cd "$build/bench/agent_bench" && "../../wine-run" ./agent_bench.exe --stripped-size "$size" "$@")
echo
echo "Sections of the stripped tandrelagent.dll ($size bytes):"
x86_64-w64-mingw32-objdump -h "$stripped" | while read -r index name hex rest; do
    case "$index" in [0-9]*) printf '  %-8s %8d\n' "$name" "$((0x$hex))" ;; esac
done
