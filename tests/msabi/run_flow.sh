#!/bin/sh
# Runs one staged installation's host under Wine and checks what the agent
# left in its log and what the wizard received, whichever side was built in
# Microsoft's ABI. Closes with "N passed, M failed".
#   run_flow.sh WINE_RUN INSTALLATION HOST_ARGUMENTS...
wine_run=$1
dir=$2
shift 2
passed=0
failed=0
check() {  # what, then a command
    what=$1
    shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

log="$dir/agent.log"
wizard="$dir/wizard.txt"
rm -f "$log" "$wizard"
ZQ_LOG_FILE=$(windows_path "$log")
ZQ_WIZARD_RECORD=$(windows_path "$wizard")
export ZQ_LOG_FILE ZQ_WIZARD_RECORD
output=$(cd "$dir/host" && "$wine_run" ./zquserhost.exe "$@" 2>&1)
status=$?
printf '%s\n' "$output" | grep -v '^\(crt\|shell\)\[' 
check "the host exits with 0 (it gave $status)" [ "$status" = 0 ]
check "no peer reported a problem" sh -c '! printf "%s\n" "$1" | grep -q "PROBLEM\|FAILED"' - "$output"
# The trace scopes' formats and arguments crossed in the va_list.
check "the log holds Init's entry record" grep -q ': -> TandrelAgentPlugin::Init()' "$log"
check "the log holds Start's exit record with its time" grep -q ': <- TandrelAgentPlugin::Start() \[[0-9]*\]' "$log"
check "the log holds the refused user's record" grep -q 'User names not matching: actual = .*, request = someone.else' "$log"
# LogIsEnabled answers a bool: only its low byte may count.
if [ "${ZQ_LOG_ENABLED:-1}" = 0 ]; then
    check "no composed record while LogIsEnabled says false" sh -c '! grep -q "set reply with value" "$1"' - "$log"
else
    check "the reply's composed record" grep -q 'set reply with value 0 returned with status code 0' "$log"
fi
# The elevated client was there and started the wizard: the shell is the
# fallback for a missing or refusing client, and a launch that reached it
# here means the agent and the client did not understand each other.
check "the elevated client, not the shell, started the wizard" \
    sh -c '! grep -q "Invalid ISafeElevatedRunClient instance\|ISafeElevatedRunClient::Run failed\|ShellExecuteExW returned" "$1"' - "$log"
check "the wizard got the blank-holding value as one argument" grep -q '^shell\[[0-9]*\]=--name=Disk Cleanup$' "$wizard"
# What only a Microsoft-ABI peer shows: its own log line, its product
# values, its reading of the configuration's interfaces.
peers=$(cat "$dir/msabi-peers.txt")
echo "Microsoft-ABI peers here:" $peers
case "$peers" in *agent/log.dll*)
    check "the Microsoft-ABI log library was bound" grep -q 'LogInit (Microsoft ABI)' "$log" ;;
esac
case "$peers" in *host/hostconfig.dll*)
    check "the registration carries the Microsoft-ABI product values" sh -c '! printf "%s\n" "$1" | grep -q "product_values=[^2]"' - "$output" ;;
esac
if printf '%s\n' "$output" | grep -q 'bus: registered'; then
    check "the bus found one pointer for the configuration's four ids" sh -c 'printf "%s\n" "$1" | grep -q "consistent=1"' - "$output"
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
