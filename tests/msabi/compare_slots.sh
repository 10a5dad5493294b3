#!/bin/sh
# Sets the slot positions of this project's interface headers as g++ built
# them beside those clang built in Microsoft's ABI: each build must match
# the contract, and the two must match each other line for line.
#   compare_slots.sh WINE_RUN GPP_PROBE MSABI_PROBE
wine_run=$1
passed=0
failed=0
gpp=$("$wine_run" "$2" | tr -d '\r')
gpp_status=$?
msabi=$("$wine_run" "$3" | tr -d '\r')
msabi_status=$?
printf '%s\n' "$gpp" | grep -v '^slot '
printf '%s\n' "$msabi" | grep -v '^slot '
for build in gpp msabi; do
    eval "text=\$$build"
    if printf '%s\n' "$text" | grep -q '^[0-9]* passed, 0 failed$'; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: the $build build's slots differ from the contract"
        printf '%s\n' "$text" | grep 'FAILED'
    fi
done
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
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
