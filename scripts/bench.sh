#!/bin/sh
# Builds and runs the benchmark program under Wine; prints the sections of
# the stripped tandrelagent.dll, one table, and the summary: one line per
# goal, then the notes on rows that need one.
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
cd "$build/bench/agent_bench"

# Minor page faults per 64 KB decoding, from Linux's accounting of the Wine
# process (Wine reports none to the program): N calls minus none, each after
# the floors and logging rows, so that the heap is in the table's state.
faults() {
    /usr/bin/time -f %R -o "$work/faults" ../../wine-run ./agent_bench.exe --fault-loop "$1" "$2" \
        --after-floors-and-logging >/dev/null 2>&1
    tail -n 1 "$work/faults"
}
per_call() {
    zero=$(faults "$1" 0)
    many=$(faults "$1" 20000)
    awk -v a="$many" -v b="$zero" 'BEGIN { printf "%.2f", (a - b) / 20000 }'
}
fault_args=""
if [ -x /usr/bin/time ]; then
    fault_args="--faults $(per_call decode),$(per_call baseline),$(per_call turn)"
fi

echo "Sections of the stripped tandrelagent.dll ($size bytes):"
x86_64-w64-mingw32-objdump -h "$stripped" | while read -r index name hex rest; do
    case "$index" in [0-9]*) printf '  %-8s %8d\n' "$name" "$((0x$hex))" ;; esac
done
echo
../../wine-run ./agent_bench.exe --stripped-size "$size" $fault_args "$@"
