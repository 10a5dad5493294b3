#!/bin/sh
# run_sample.sh WINE_RUN SAMPLE AGENT_STAGE HOST_STAGE WORK: lays out a
# stand-in suite (the agent's folder as staged, the host's folder with the
# stand-in bus and product configuration and the sample beside them) and
# runs the sample host in it, from a current folder that is neither the
# host's nor the agent's. Passes on the sample's own closing line, and only
# when the first post found nobody subscribed, a later one got 0, the
# wizard started once, and, started through the framework's client (which
# is given no folder), ran in the host's current folder.
set -eu
wine_run=$1; sample=$2; agent=$3; host=$4; work=$5
rm -rf "$work"
mkdir -p "$work/host"
cp -r "$agent" "$work/agent"
cp "$host/msgbus.dll" "$host/hostconfig.dll" "$sample" "$work/host/"
winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
export ZQ_WIZARD_RECORD="$(winpath "$work/wizard.txt")" ZQ_LOG_FILE="$(winpath "$work/agent.log")"
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && "$wine_run" "$work/host/sample_host.exe" "$(winpath "$work/agent")") > "$work/output.txt" 2>&1 || true
output=$(tr -d '\r' < "$work/output.txt")
printf '%s\n' "$output" | grep -v '^sample: result: ok$'
printf '%s\n' "$output" | grep -q '^sample: result: ok$' || { echo "FAILED: the sample did not end with result: ok"; exit 1; }
printf '%s\n' "$output" | grep -q '^sample: post: no subscriber yet, posting again$' ||
    { echo "FAILED: the first post found a subscriber: the late start did not take"; exit 1; }
printf '%s\n' "$output" | grep -q '^sample: reply: status 0$' || { echo "FAILED: no reply 0"; exit 1; }
# The wizard is a process of its own: a bounded wait for its record.
waited=0
while [ "$waited" -lt 100 ] && ! grep -q '^end' "$work/wizard.txt" 2>/dev/null; do sleep 0.1; waited=$((waited + 1)); done
# The posts that found nobody were not handled later: one start.
sleep 0.3
starts=$(grep -c '^end' "$work/wizard.txt" 2>/dev/null || true)
[ "$starts" = 1 ] || { echo "FAILED: the wizard started ${starts:-0} times, expected once"; exit 1; }
cwd=$(tr -d '\r' < "$work/wizard.txt" 2>/dev/null | sed -n 's/^cwd=//p')
printf "the wizard's current folder: %s\n" "$cwd"
[ "$cwd" = "$(winpath "$work/elsewhere")" ] || { printf 'FAILED: expected %s\n' "$(winpath "$work/elsewhere")"; exit 1; }
echo "sample: result: ok"
