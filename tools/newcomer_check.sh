#!/usr/bin/env bash
# What a newcomer does after the clone, checked as the README writes it: `make run` serves the
# demo, the README's status command answers from another terminal, the commands that
# service/run/try.txt prints carry a value both ways (Modbus to MQTT and MQTT to Modbus), and
# Ctrl-C (SIGINT) stops the service with exit status 0. The demo runs inside a private network
# namespace, so its fixed ports meet nothing else on the machine.
#
#   tools/newcomer_check.sh     (from anywhere; as root, or with user namespaces)
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages need the network, which the namespace has not: installed first.
if [ -z "${KORVANE_NEWCOMER_NAMESPACE:-}" ]; then
    make deps
    map_root=$([ "$(id -u)" = 0 ] || echo --map-root-user)
    exec unshare --net $map_root env KORVANE_NEWCOMER_NAMESPACE=1 "$0" "$@"
fi
ip link set lo up

log=$(mktemp)
subscription=$(mktemp)
make_pid=
subscriber_pid=
finish() {
    # The subscriber runs in a subshell of eval: its child goes first.
    [ -z "$subscriber_pid" ] || { pkill -P "$subscriber_pid"; kill "$subscriber_pid"; } 2>/dev/null || true
    [ -z "$make_pid" ] || { kill -- "-$make_pid" 2>/dev/null; wait "$make_pid"; } || true
    rm -f "$log" "$subscription"
}
trap finish EXIT
fail() {
    echo "newcomer check FAILED: $*" >&2
    echo "--- make run printed:" >&2
    cat "$log" >&2
    exit 1
}

# within SECONDS COMMAND...: true once COMMAND succeeds, polled every half second.
within() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.5
    done
}

# The command of try.txt that holds every given word (its indented lines are commands).
try_command() {
    local line
    line=$(grep -E '^  [a-z]' service/run/try.txt)
    for word in "$@"; do
        line=$(grep -F -e "$word" <<<"$line" || true)
    done
    [ -n "$line" ] && [ "$(wc -l <<<"$line")" = 1 ] || fail "service/run/try.txt has no single command with: $*"
    sed -e 's/[[:space:]]\+#[[:space:]].*$//' <<<"$line"
}
subscribe=$(try_command mosquitto_sub)
write_level=$(try_command mbpoll 42)
publish_setpoint=$(try_command mosquitto_pub)
read_setpoint=$(try_command mbpoll -1)
status_command=$(grep -m1 -E '^ +build/korvane --service status ' README.md | sed -e 's/^ *//') ||
    fail "README.md has no status command"

echo "newcomer check: make run (a first run builds everything)"
setsid make run >"$log" 2>&1 &
make_pid=$!
# The build comes first: as long as a fresh machine takes.
# A make that ended (a failed build) fails at once rather than at the deadline.
printed_or_ended() { grep -q "Try, in another terminal" "$log" || ! kill -0 "$make_pid" 2>/dev/null; }
within 5400 printed_or_ended && grep -q "Try, in another terminal" "$log" || fail "make run printed no commands to try"
service_pid=
find_service() { service_pid=$(pgrep -P "$make_pid" -x korvane_service); }
within 60 find_service || fail "korvane_service did not start"

echo "newcomer check: the README's status command"
within 60 eval "$status_command" >/dev/null 2>&1 || fail "\`$status_command\` did not answer: $(eval "$status_command" 2>&1)"

echo "newcomer check: Modbus to MQTT"
eval "$subscribe" >"$subscription" 2>&1 &
subscriber_pid=$!
sleep 1
eval "$write_level" >/dev/null || fail "mbpoll could not write the level"
within 20 grep -q "^korvane/demo/level 42$" "$subscription" || fail "the level did not reach MQTT: $(cat "$subscription")"

echo "newcomer check: MQTT to Modbus"
eval "$publish_setpoint" || fail "mosquitto_pub could not publish the setpoint"
setpoint_is_7() { eval "$read_setpoint" 2>/dev/null | grep -qE '^\[2\]:[[:space:]]+7$'; }
within 20 setpoint_is_7 || fail "the setpoint did not reach Modbus"

echo "newcomer check: Ctrl-C"
kill -INT "$service_pid"
status=0
wait "$make_pid" || status=$?
make_pid=
[ "$status" = 0 ] || fail "make run ended with status $status after SIGINT"
echo "newcomer check: passed"
