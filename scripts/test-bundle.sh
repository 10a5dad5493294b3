#!/bin/sh
# Proves the Windows test bundle here: builds it, unpacks the zip into an
# empty folder outside the build tree and runs its runner there under Wine,
# as a Windows machine would (cmd /c run-tests.cmd). Passes only when every
# test of the bundle passed. Wine takes the ANSI code page from LC_ALL when
# the runner starts (and WINEDLLOVERRIDES likewise), so the tests that set
# them run in a pass of their own started with them; a fixture that only
# the build machine sets up (a system library replaced in the prefix) is
# set up by ctest around the runs and named to the runner.
# Called by scripts/test.sh, after ctest, with the prefix's server running.
set -eu
cd "$(dirname "$0")/.."
build=build/mingw
cmake --build --preset mingw --target test_bundle -j "${ZQ_JOBS:-$(nproc)}" >/dev/null
zip=$(ls "$build"/bundle/tandrelagent-tests-*-win64.zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-bundle.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT INT TERM
wine_run="$PWD/$build/wine-run"
(cd "$work" && cmake -E tar xf "$OLDPWD/$zip")
root=$(ls -d "$work"/tandrelagent-tests-*-win64)
echo "test-bundle: $(basename "$zip"), $(du -k "$zip" | cut -f1) KB, unpacked into $root:"
(cd "$root" && find . -maxdepth 1 | sort | sed 's|^\./||;/^\.$/d;s/^/  /')
echo "  ($(find "$root" -type f -name '*.exe' | wc -l) programs, $(find "$root" -type f -name '*.dll' | wc -l) libraries," \
    "$(grep -c '^test ' "$root/tests.txt") tests, $(grep -c '^build-machine ' "$root/tests.txt") listed for the build machine)"

# The build-machine fixtures that bundle tests need, set up for the runs.
needed=$(sed -n 's/^needs //p' "$root/tests.txt" | sort -u)
fixtures=""
setups=""
cleanups=""
for f in $needed; do
    fixtures="$fixtures --fixture $f"
    setups="$setups $(sed -n "s/^fixture-setup $f //p" "$root/tests.txt")"
    cleanups="$cleanups $(sed -n "s/^fixture-cleanup $f //p" "$root/tests.txt")"
done
alternation() { printf '^(%s)$' "$(echo $* | tr ' ' '|')"; }
if [ -n "$(echo $setups)" ]; then ctest --preset mingw -R "$(alternation $setups)" >/dev/null; fi
restore() { if [ -n "$(echo $cleanups)" ]; then ctest --preset mingw -R "$(alternation $cleanups)" >/dev/null || true; fi; }
trap 'restore; cleanup' EXIT INT TERM

jobs=${ZQ_JOBS:-8}
out="$work/output"
: >"$out"
run() {  # the variables to start the runner with (NAME=VALUE...), "--", the runner's arguments
    vars=""
    while [ "$1" != "--" ]; do vars="$vars $1"; shift; done
    shift
    (cd "$root" && env $vars "$wine_run" cmd /c run-tests.cmd --jobs "$jobs" $fixtures "$@") >"$work/pass" 2>&1 || true
    tr -d '\r' <"$work/pass" | tee -a "$out"
}
started=$(date +%s)
run --
# The tests that set a variable Wine reads only when a process starts (the
# locale, WINEDLLOVERRIDES) again, grouped by those values, each group in a
# pass of its own started with them.
awk '/^test /{n=$2} /^environment (LANG|LC_[A-Z_]*|WINE[A-Z_]*)=/{v[n]=v[n] " " $2} END{for (n in v) print n v[n]}' \
    "$root/tests.txt" | sort >"$work/wine-variables"
grep -a '^\[ *[0-9]*/[0-9]*\] SKIP [^ ]*: under Wine, ' "$out" | sed 's/^[^]]*\] SKIP \([^:]*\):.*/\1/' |
    sort -u >"$work/skipped"
join "$work/skipped" "$work/wine-variables" | cut -d' ' -f2- | sort -u | while read -r vars; do
    names=$(join "$work/skipped" "$work/wine-variables" | awk -v v="$vars" '{n=$1; $1=""; if (substr($0, 2) == v) print n}')
    echo "test-bundle: again, started with $vars, for" $names
    run $vars -- $(for n in $names; do printf ' --test %s' "$n"; done)
done
seconds=$(($(date +%s) - started))

# The runner must fail what CTest fails: one program under registrations
# that cannot pass (its closing line missing, a failure line present, a
# time-out) must give three failures and status 1.
cp "$root/tests.txt" "$work/tests.txt"
program=$(sed -n 's/^program \(.*agent_factory_test.exe\)$/\1/p' "$work/tests.txt")
folder=$(dirname "$program")
{
    printf 'test no_closing_line\nprogram %s\nfolder %s\npass zq-gtest: no such line\nend\n' "$program" "$folder"
    printf 'test failure_line\nprogram %s\nfolder %s\npass zq-gtest:\nfail passed, 0 skipped\nend\n' "$program" "$folder"
    printf 'test time_out\nprogram %s\nfolder %s\npass zq-gtest:\ntimeout 0.001\nend\n' "$program" "$folder"
} >"$root/tests.txt"
status=0
(cd "$root" && "$wine_run" run-tests.exe --jobs 3) >"$work/negative" 2>&1 || status=$?
cp "$work/tests.txt" "$root/tests.txt"
if [ "$status" = 0 ] || ! tr -d '\r' <"$work/negative" | grep -q '^0 passed, 3 failed, 0 skipped$' ||
    ! grep -aq 'FAIL no_closing_line .*its closing line is missing' "$work/negative" ||
    ! grep -aq 'FAIL failure_line .*a failure line in its output' "$work/negative" ||
    ! grep -aq 'FAIL time_out .*timed out' "$work/negative"; then
    echo "test-bundle: FAILED: the runner did not fail three registrations that cannot pass:"
    tr -d '\r' <"$work/negative" | grep -a 'FAIL\|passed,'
    exit 1
fi
echo "test-bundle: the runner fails a missing closing line, a failure line and a time-out"

missing=""
for n in $(sed -n 's/^test //p' "$root/tests.txt"); do
    grep -aq "^\[ *[0-9]*/[0-9]*\] PASS $n (" "$out" || missing="$missing $n"
done
if grep -aq '^\[ *[0-9]*/[0-9]*\] FAIL ' "$out" || [ -n "$missing" ]; then
    echo "test-bundle: FAILED: not passed from the bundle:$missing"
    exit 1
fi
echo "test-bundle: $(grep -c '^test ' "$root/tests.txt") tests in ${seconds} s"
echo "test-bundle: every test of the bundle passed from the unpacked zip"
