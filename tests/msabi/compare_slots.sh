#!/bin/sh
# Sets the slot positions of this project's interface headers as g++ built
# them beside those clang built in Microsoft's ABI: each build must match
# the contract, and the two must match each other line for line.
#   compare_slots.sh WINE_RUN GPP_PROBE MSABI_PROBE
wine_run=$1
passed=0
failed=0
died=""
# A probe's own status, not that of a filter after it: a probe that died
# has no table to compare, and says so rather than as a slot mismatch.
out=$(mktemp)
"$wine_run" "$2" >"$out" 2>&1
gpp_status=$?
gpp=$(tr -d '\r' <"$out")
"$wine_run" "$3" >"$out" 2>&1
msabi_status=$?
msabi=$(tr -d '\r' <"$out")
rm -f "$out"
printf '%s\n' "$gpp" | grep -v '^slot '
printf '%s\n' "$msabi" | grep -v '^slot '
for build in gpp msabi; do
    eval "text=\$$build"
    eval "status=\$${build}_status"
    # It ends with its count; 0 with none failed, 1 with some.
    closing=$(printf '%s\n' "$text" | grep '^[0-9]* passed, [0-9]* failed$' | tail -n 1)
    if [ -z "$closing" ] || { [ "$status" != 0 ] && [ "$status" != 1 ]; } ||
        { [ "$status" = 0 ] && [ "${closing#* passed, }" != "0 failed" ]; } ||
        { [ "$status" = 1 ] && [ "${closing#* passed, }" = "0 failed" ]; }; then
        failed=$((failed + 1))
        died="$died $build"
        echo "FAILED: the $build probe died (status $status, closing line: ${closing:-none})"
    elif [ "$status" = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: the $build build's slots differ from the contract"
        printf '%s\n' "$text" | grep 'FAILED'
    fi
done
if [ -n "$died" ]; then
    echo "the two builds' slots are not compared: the probe died"
else
    slots_gpp=$(printf '%s\n' "$gpp" | grep '^slot \|^layout ')
    slots_msabi=$(printf '%s\n' "$msabi" | grep '^slot \|^layout ')
    if [ -n "$slots_gpp" ] && [ "$slots_gpp" = "$slots_msabi" ]; then
        passed=$((passed + 1))
        echo "$(printf '%s\n' "$slots_gpp" | grep -c '^slot ') slots in the same positions in both builds"
    else
        failed=$((failed + 1))
        echo "FAILED: the two builds place slots differently:"
        printf '%s\n' "$slots_gpp" >/tmp/zq_slots_gpp.$$
        printf '%s\n' "$slots_msabi" | diff /tmp/zq_slots_gpp.$$ -
        rm -f /tmp/zq_slots_gpp.$$
    fi
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
