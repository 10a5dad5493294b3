#!/bin/sh
# Builds and runs the benchmark program under Wine; prints the sections of
# the stripped tandrelagent.dll, one table, and the summary: one line per
# goal, then the notes on rows that need one. Every row is the median of
# ZQ_BENCH_RUNS runs (default 5), printed with their spread. The product is
# built a second time without the release mitigations (ZQ_HARDENING=OFF, in
# build/bench-nohardening), and its runs are taken in turn with the default
# build's, so that each row can be shown for both builds side by side.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/bench.sh "$@"
zq_setup
started=$(date +%s)
root=$PWD
runs=${ZQ_BENCH_RUNS:-5}
jobs=${ZQ_JOBS:-$(nproc)}
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs" >/dev/null
build=build/mingw
plain=build/bench-nohardening
cmake --preset mingw -B "$plain" --no-warn-unused-cli -DZQ_HARDENING=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$plain" -j "$jobs" --target agent_bench >/dev/null
work=$(mktemp -d)
stripped="$work/tandrelagent.dll"
x86_64-w64-mingw32-strip -o "$stripped" "$build/stage/agent/tandrelagent.dll"
size=$(stat -c %s "$stripped")
prefix="$PWD/$build/wineprefix"
trap 'rm -rf "$work"' EXIT INT TERM
zq_start_wine "$prefix"
trap 'zq_stop_wine "$prefix"; rm -rf "$work"' EXIT INT TERM
# Both builds' programs run in this prefix.
export ZQ_WINEPREFIX="$prefix"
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
# The runs of the two builds in turn: default, without mitigations, and so on.
all="$work/runs"
: > "$all.default"
: > "$all.plain"
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    for which in default plain; do
        folder=.
        [ "$which" = plain ] && folder="../../../../$plain/bench/agent_bench"
        {
            echo run
            # What the agent costs its host (a minute a run, 1,000 requests in
            # each of three processes): for the default build only.
            (cd "$folder" && ../../wine-run ./agent_bench.exe --rows --stripped-size "$size" $fault_args "$@" &&
                if [ "$which" = default ]; then ../../wine-run ./host_cost_bench.exe --rows; fi)
        } >> "$all.$which"
    done
done
{
    printf 'group\tdefault build\n'
    cat "$all.default"
    printf 'group\tZQ_HARDENING=OFF\n'
    cat "$all.plain"
} | ../../wine-run ./agent_bench.exe --combine
cd "$root"
if ! grep -qs ZQ_HARDENING CMakeLists.txt cmake/*.cmake; then
    echo "note: this tree has no ZQ_HARDENING option, so both builds are the same code: what moved is the machine"
fi
echo
echo "bench: $runs runs of each build in $(($(date +%s) - started)) s"
