#!/bin/sh
# The agent in a stand-in suite, end to end: builds, stages an installation
# (the host's folder and the agent's folder), and runs the stand-in host
# under Wine through the agent's whole life: create, start, a request for
# the signed-in user, a request for another user, stop, destroy. The
# README's demo command. Exits 0 only when the flow went as expected.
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
# Quiet while it works; a failing step shows what it said.
step() {
    what=$1; shift
    "$@" > build/demo-step.log 2>&1 || { echo "demo: $what failed:" >&2; cat build/demo-step.log >&2; exit 1; }
}
step "configuring" cmake --preset mingw
step "building" cmake --build --preset mingw

# The installation: the agent's folder as cmake --install lays it out, the
# stand-ins beside it and in the host's folder.
demo=$PWD/build/demo
rm -rf "$demo"
step "installing the agent" cmake --install build/mingw --prefix "$demo/agent"
step "installing the stand-ins" cmake --install build/mingw --prefix "$demo/agent" --component standins-agent
step "installing the stand-ins" cmake --install build/mingw --prefix "$demo/host" --component standins-host

winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
export ZQ_LOG_FILE="$(winpath "$demo/agent.log")"
export ZQ_WIZARD_RECORD="$(winpath "$demo/wizard.txt")"
# What the stand-in product configuration answers.
export ZQ_PRODUCT_Desktop="Tandrel Desktop 12" ZQ_PRODUCT_app="tandrel-desktop" ZQ_PRODUCT_vaultry="<error-not-found>"
unset ZQ_LOG_ENABLED ZQ_FWK_RUN_RESULT ZQ_FWK_RUN_DELAY_MS ZQ_FWK_REFUSE_XML 2>/dev/null || true

prefix="$PWD/build/mingw/wineprefix"
zq_start_wine "$prefix"
trap 'zq_stop_wine "$prefix"' EXIT INT TERM

echo "== Installation"
(cd "$demo" && find host agent -type f | sort | sed 's/^/   /')
echo
echo "== The host's run"
status=0
# Wine's own error messages stay on (WINEDEBUG=-all would hide them), so that
# a failed run can say why.
WINEDEBUG=-all,err+all build/mingw/wine-run "$demo/host/zquserhost.exe" --agent "$(winpath "$demo/agent")" \
    --post --user "$user" --type "$type" --sevents "$sevents" --cevents "$cevents" --source "$source" \
           --name "$name" --id "$id" --params "$params" --timestamp "$timestamp" --expect-auto \
    --post --user someone.else --type 1 --name "Not mine" --expect-no-reply \
    > "$demo/host.txt" 2>&1 || status=$?
# Wine may exit 0 for a program cut short: the host's own closing line counts.
if [ "$status" -eq 0 ] && ! tr -d '\r' < "$demo/host.txt" | grep -q '^host: result: ok'; then
    echo "   The host's run ended without its closing line \"result: ok\": it was cut short."
    status=1
fi
tr -d '\r' < "$demo/host.txt" | sed -n 's/^host: //p' | grep -v '^post: ' | sed 's/^/   /'
if [ "$status" -ne 0 ]; then
    echo "   The host's run failed (exit status $status). What Wine and the host said:"
    # Wine's complaint about NTLM support is there on every run: not a cause.
    tr -d '\r' < "$demo/host.txt" | grep -e '^host: PROBLEM' -e ':err:' -e '^wine-run:' |
        grep -v -e ':err:winediag:ntlm' -e ':err:ntlm:' | cut -c1-300 | sed 's/^/     /'
    too_long=$(tr -d '\r' < "$demo/host.txt" | sed -n 's/.*command line too long (\([0-9]*\)).*/\1/p' | head -n 1)
    if [ -n "$too_long" ]; then
        echo "   The values make the host's command line $too_long characters long; Windows allows at most 32767."
    fi
fi

# The wizard runs as a process of its own: give it a bounded time to write.
if grep -q '^host: request 1 outcome: reply with status 0' "$demo/host.txt"; then expected_starts=1; else expected_starts=0; fi
waited=0
while [ "$expected_starts" -gt 0 ] && [ "$waited" -lt 100 ] && ! grep -q '^end' "$demo/wizard.txt" 2>/dev/null; do
    sleep 0.1; waited=$((waited + 1))
done
starts=$(grep -c '^end' "$demo/wizard.txt" 2>/dev/null || true)

echo
echo "== What the wizard received (one argument per line)"
if [ -f "$demo/wizard.txt" ]; then
    tr -d '\r' < "$demo/wizard.txt" | sed -n 's/^crt\[0\]=/   program: /p; s/^crt\[\([1-9][0-9]*\)\]=/   argument \1: /p'
else
    echo "   (the wizard was not started)"
fi

echo
echo "== The agent's log (as the stand-in log library wrote it, indented by trace depth)"
if [ -f "$demo/agent.log" ]; then
    tr -d '\r' < "$demo/agent.log" | sed 's/^/   /'
else
    echo "   (no log written)"
fi

echo
if [ "$status" -eq 0 ] && [ "${starts:-0}" -eq "$expected_starts" ]; then
    echo "== The flow went as expected."
else
    echo "== The flow did NOT go as expected (host exit $status, wizard starts ${starts:-0}, expected $expected_starts)."
    echo "   The host's full output is in $demo/host.txt"
    exit 1
fi
