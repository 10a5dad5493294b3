#!/bin/sh
# The agent in a stand-in suite, end to end: builds, stages an installation
# (the host's folder and the agent's folder), and runs the stand-in host
# under Wine through the agent's whole life: create, start, a request for
# the signed-in user, a request for another user, stop, destroy. The
# README's demo command. Exits 0 when the flow went as documented: the
# agent answered its own user's request (0, or a refusal with its status and
# the record saying why) and left the other user's unanswered; 1 when the
# host, the agent or the wizard misbehaved.
set -eu
cd "$(dirname "$0")/.."

usage() {
    cat <<'USAGE'
usage: sh scripts/demo.sh [options]
The first request carries these values (defaults in brackets); the second
always names another user, which the agent must not answer.
  --user NAME        the request's user name [the signed-in user]
  --type TEXT        [1]
  --sevents TEXT     [startup]
  --cevents TEXT     [idle]
  --source TEXT      [scheduler]
  --name TEXT        [Disk Cleanup]
  --id TEXT          [42]
  --params TEXT      params.b64 [eyJkZWVwIjp0cnVlfQ==]
  --timestamp N      a signed 64-bit decimal number; 0 or empty leaves it out [1766400000]
  --help             this text
Each option takes its value as the next argument or after "=" (--name=Disk).
An empty value leaves its option out of the wizard's command line.
USAGE
}

# A signed 64-bit decimal number, as the request's timestamp carries it.
valid_timestamp() {
    case "$1" in -*) digits=${1#-} ;; *) digits=$1 ;; esac
    case "$digits" in ''|*[!0-9]*) return 1 ;; esac
    digits=$(printf '%s' "$digits" | sed 's/^0*//')
    case "$1" in -*) digits="-${digits:-0}" ;; esac
    printf '%d' "${digits:-0}" >/dev/null 2>&1
}

user=auto type=1 sevents=startup cevents=idle source=scheduler name="Disk Cleanup" id=42
params="eyJkZWVwIjp0cnVlfQ==" timestamp=1766400000
# Read in a function, so that the script's own arguments stay whole for the
# run under the build tree's lock.
read_options() {
    while [ $# -gt 0 ]; do
        case "$1" in
            --help|-h) usage; exit 0 ;;
            --user=*|--type=*|--sevents=*|--cevents=*|--source=*|--name=*|--id=*|--params=*|--timestamp=*)
                key=${1%%=*}; key=${key#--}; value=${1#*=}; shift ;;
            --user|--type|--sevents|--cevents|--source|--name|--id|--params|--timestamp)
                [ $# -ge 2 ] || { echo "$1 needs a value" >&2; exit 2; }
                key=${1#--}; value=$2; shift 2 ;;
            *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
        esac
        eval "$key=\$value"
    done
}
read_options "$@"
[ -n "$timestamp" ] || timestamp=0
if ! valid_timestamp "$timestamp"; then
    echo "--timestamp takes a signed 64-bit decimal number, not: $timestamp" >&2
    exit 2
fi

. scripts/setup.sh
zq_exclusive scripts/demo.sh "$@"
zq_setup
# Each step says what it does; a failing one shows what it said.
step() {
    what=$1; shift
    echo "demo: $what"
    "$@" > build/demo-step.log 2>&1 || { echo "demo: $what failed:" >&2; cat build/demo-step.log >&2; exit 1; }
}
# Only what the demo runs: the agent and the stand-ins, not the tests.
demo_targets="tandrelagent standin_framework standin_log standin_wizard standin_host standin_msgbus standin_hostconfig"
step "configuring the build (build/mingw)" cmake --preset mingw
echo "demo: building the agent and the stand-ins"
# Ninja's "[done/total]" lines as one running count.
{ cmake --build --preset mingw --target $demo_targets 2>&1; echo $? > build/demo-build.status; } |
    tee build/demo-step.log | awk -v tty="$([ -t 1 ] && echo 1 || echo 0)" '
        /^\[[0-9]+\/[0-9]+\]/ {
            n = substr($1, 2, length($1) - 2); split(n, part, "/"); if (part[1] == 0) next
            if (tty) printf "\r   step %s of %s", part[1], part[2]
            else if (part[1] == part[2] || part[1] % 10 == 0) printf "   step %s of %s\n", part[1], part[2]
            fflush(); shown = 1
        }
        END { if (tty && shown) printf "\n"; if (!shown) print "   up to date" }'
if [ "$(cat build/demo-build.status)" != 0 ]; then
    echo "demo: building failed:" >&2; cat build/demo-step.log >&2; exit 1
fi

# The installation: the agent's folder as cmake --install lays it out, the
# stand-ins beside it and in the host's folder.
demo=$PWD/build/demo
rm -rf "$demo"
step "installing the agent into build/demo/agent" cmake --install build/mingw --prefix "$demo/agent" --component agent
step "installing the stand-ins into build/demo/agent" cmake --install build/mingw --prefix "$demo/agent" --component standins-agent
step "installing the stand-ins into build/demo/host" cmake --install build/mingw --prefix "$demo/host" --component standins-host

winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
export ZQ_LOG_FILE="$(winpath "$demo/agent.log")"
export ZQ_WIZARD_RECORD="$(winpath "$demo/wizard.txt")"
# What the stand-in product configuration answers.
export ZQ_PRODUCT_Desktop="Tandrel Desktop 12" ZQ_PRODUCT_app="tandrel-desktop" ZQ_PRODUCT_vaultry="<error-not-found>"
unset ZQ_LOG_ENABLED ZQ_FWK_RUN_RESULT ZQ_FWK_RUN_DELAY_MS ZQ_FWK_REFUSE_XML 2>/dev/null || true

prefix="$PWD/build/mingw/wineprefix"
if [ -d "$prefix/drive_c" ]; then echo "demo: starting Wine"; else echo "demo: starting Wine (making its prefix first, which takes longest on the first run)"; fi
zq_start_wine "$prefix"
trap 'zq_stop_wine "$prefix"' EXIT INT TERM

# Shows text as the agent's records do: control characters (C0, DEL, C1,
# U+2028, U+2029) as \uXXXX, so that a value cannot move the terminal's
# cursor or add lines. Lines end without their carriage return.
escape_awk='
BEGIN {
    for (i = 1; i < 32; i++) code[sprintf("%c", i)] = sprintf("\\u%04x", i)
    code[sprintf("%c", 127)] = "\\u007f"
}
function escape(text,   out, i, c) {
    for (i = 128; i < 160; i++) gsub(sprintf("\302%c", i), sprintf("\\u%04x", i), text)
    gsub("\342\200\250", "\\u2028", text); gsub("\342\200\251", "\\u2029", text)
    out = ""
    for (i = 1; i <= length(text); i++) { c = substr(text, i, 1); out = out ((c in code) ? code[c] : c) }
    return out
}'
shown() { LC_ALL=C awk "$escape_awk"' { sub(/\r$/, ""); print "   " escape($0) }'; }
host_lines() { LC_ALL=C awk '{ sub(/\r$/, "") } sub(/^host: /, "")'; }

echo "== Installation"
(cd "$demo" && find host agent -type f | sort | sed 's/^/   /')
echo
echo "== The host's run"
status=0
# Wine's own error messages stay on (WINEDEBUG=-all would hide them), so that
# a failed run can say why.
WINEDEBUG=-all,err+all build/mingw/wine-run "$demo/host/zquserhost.exe" --agent "$(winpath "$demo/agent")" \
    --post --user "$user" --type "$type" --sevents "$sevents" --cevents "$cevents" --source "$source" \
           --name "$name" --id "$id" --params "$params" --timestamp "$timestamp" --expect-answer \
    --post --user someone.else --type 1 --name "Not mine" --expect-no-reply \
    > "$demo/host.txt" 2>&1 || status=$?
# Wine may exit 0 for a program cut short: the host's own closing line counts.
if [ "$status" -eq 0 ] && ! host_lines < "$demo/host.txt" | grep -q '^result: ok'; then
    echo "   The host's run ended without its closing line \"result: ok\": it was cut short."
    status=1
fi
host_lines < "$demo/host.txt" | grep -v -e '^post: ' -e '^request [0-9]* value: ' | shown
if [ "$status" -ne 0 ]; then
    echo "   The host's run failed (exit status $status). What Wine and the host said:"
    # Wine's complaint about NTLM support is there on every run: not a cause.
    tr -d '\r' < "$demo/host.txt" | grep -e '^host: PROBLEM' -e ':err:' -e '^wine-run:' |
        grep -v -e ':err:winediag:ntlm' -e ':err:ntlm:' | cut -c1-300 | shown | sed 's/^/  /'
    too_long=$(tr -d '\r' < "$demo/host.txt" | sed -n 's/.*command line too long (\([0-9]*\)).*/\1/p' | head -n 1)
    if [ -n "$too_long" ]; then
        echo "   The values make the host's command line $too_long characters long; Windows allows at most 32767."
    fi
fi

echo
echo "== Request 1: the values sent (escaped as the agent's records escape them)"
host_lines < "$demo/host.txt" | sed -n 's/^request 1 value: //p' | shown
reply=$(host_lines < "$demo/host.txt" | sed -n 's/^request 1 outcome: reply with status \(-*[0-9]*\).*/\1/p')

# The wizard runs as a process of its own: give it a bounded time to write.
if [ "$reply" = 0 ]; then expected_starts=1; else expected_starts=0; fi
waited=0
while [ "$expected_starts" -gt 0 ] && [ "$waited" -lt 100 ] && ! grep -q '^end' "$demo/wizard.txt" 2>/dev/null; do
    sleep 0.1; waited=$((waited + 1))
done
starts=$(grep -c '^end' "$demo/wizard.txt" 2>/dev/null || true)

echo
echo "== What the wizard received (one argument per line, escaped; a line break shows as \\u000a)"
if [ -f "$demo/wizard.txt" ]; then
    # A value holding a line break spans lines of the record: the lines up
    # to the next key belong to it.
    LC_ALL=C awk "$escape_awk"'
        /^(cmdline|cwd|acp|ansi|crt_error|shell_error|end)=?/ || /^(crt|crta|crtb|shell)\[[0-9]+\]=/ { flush(); key = "" }
        /^crt\[[0-9]+\]=/ { key = $0; sub(/=.*/, "", key); value = substr($0, length(key) + 2); next }
        key != "" { value = value "\n" $0 }
        function flush() {
            if (key == "") return
            n = key; gsub(/[^0-9]/, "", n)
            print "   " (n == 0 ? "program: " : "argument " n ": ") escape(value)
        }
        END { flush() }' "$demo/wizard.txt"
else
    echo "   (the wizard was not started)"
fi

echo
echo "== The agent's log (as the stand-in log library wrote it, indented by trace depth)"
if [ -f "$demo/agent.log" ]; then
    shown < "$demo/agent.log"
else
    echo "   (no log written)"
fi

# What the agent answered, and why, as its records say: every status but 0
# comes with a level-4 record, a request for another user with a level-16
# one and no reply.
why=$( { [ -f "$demo/agent.log" ] && LC_ALL=C sed -n 's/^[^]]*\] *4 | *\(TandrelAgentPlugin::\)/\1/p' "$demo/agent.log"; } | shown)
mismatch=$( { [ -f "$demo/agent.log" ] && LC_ALL=C sed -n 's/^[^]]*\] *16 | *\(.*User names not matching.*\)/\1/p' "$demo/agent.log" | head -n 1; } | shown)
echo
echo "== What the agent answered"
verdict=expected
if [ "$reply" = 0 ]; then
    echo "   request 1: 0, the wizard was started"
elif [ -n "$reply" ]; then
    echo "   request 1: refused with status $reply; the agent's record says:"
    if [ -n "$why" ]; then
        printf '%s\n' "$why" | sed 's/^/  /'
        echo "   (docs/INTEGRATION.md, \"Reply statuses\", lists every status)"
    else
        echo "     nothing: a refusal without its record is not the documented behaviour"
        verdict=misbehaved
    fi
elif host_lines < "$demo/host.txt" | grep -q '^request 1 outcome: no reply'; then
    echo "   request 1: no reply, as for a request naming another user; the agent's record says:"
    if [ -n "$mismatch" ]; then printf '%s\n' "$mismatch" | sed 's/^/  /'; else echo "     nothing"; verdict=misbehaved; fi
else
    echo "   request 1: not handled (see the host's run above)"
fi
if host_lines < "$demo/host.txt" | grep -q '^request 2 outcome: no reply'; then
    echo "   request 2 (someone.else): no reply, as documented for another user"
fi

echo
if [ "$status" -eq 0 ] && [ "$verdict" = expected ] && [ "${starts:-0}" -eq "$expected_starts" ]; then
    echo "== The flow went as documented."
else
    echo "== The flow did NOT go as documented (host exit $status, wizard starts ${starts:-0}, expected $expected_starts)."
    echo "   The host's full output is in $demo/host.txt"
    exit 1
fi
