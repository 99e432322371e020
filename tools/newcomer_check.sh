#!/usr/bin/env bash
# What a newcomer does after the clone, checked as the README writes it: `make run` serves the
# demo from a fresh state root, the commands that service/run/try.txt prints carry a value both
# ways (Modbus to MQTT and MQTT to Modbus), the README's window command signs in with the demo
# account make run printed and lists the demo's protocols "Connected", every command of the
# README's first-try blocks runs in the order written and prints what its comment says
# (tools/readme_commands.py), the last of them, `--service stop`, and Ctrl-C (SIGINT) each end
# make run with exit status 0 and nothing left running, and a demo account port already taken
# ends make run before anything starts, naming the port and the process. The demo runs inside a
# private network namespace, so its fixed ports meet nothing else on the machine.
#
#   tools/newcomer_check.sh     (from anywhere; as root, or with user namespaces)
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages need the network, which the namespace has not: installed first. The window
# check needs the tests' X display and input tools besides what make run installs.
if [ -z "${KORVANE_NEWCOMER_NAMESPACE:-}" ]; then
    make test-deps
    map_root=$([ "$(id -u)" = 0 ] || echo --map-root-user)
    exec unshare --net $map_root env KORVANE_NEWCOMER_NAMESPACE=1 "$0" "$@"
fi
ip link set lo up

# The check meets the demo as a first run does, and leaves build/run as it found it.
kept_run=build/run.kept-by-newcomer-check
if [ -e "$kept_run" ]; then
    echo "newcomer check: $kept_run is left from an earlier check: move it back to build/run or remove it" >&2
    exit 1
fi
log=$(mktemp)
subscription=$(mktemp)
scratch=$(mktemp -d)
make_pid=
subscriber_pid=
holder_pid=
finish() {
    # The subscriber runs in a subshell of eval: its child goes first.
    [ -z "$subscriber_pid" ] || { pkill -P "$subscriber_pid"; kill "$subscriber_pid"; } 2>/dev/null || true
    [ -z "$make_pid" ] || { kill -- "-$make_pid" 2>/dev/null; wait "$make_pid"; } || true
    [ -z "$holder_pid" ] || { kill "$holder_pid"; wait "$holder_pid"; } 2>/dev/null || true
    rm -rf build/run
    [ ! -e "$kept_run" ] || mv "$kept_run" build/run
    rm -rf "$log" "$subscription" "$scratch"
}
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
    sed -e 's/^ *//' -e 's/[[:space:]]\+#[[:space:]].*$//' <<<"$line"
}

# The session of make run: no process left once make run ended.
nothing_left() { ! pgrep -s "$make_pid" >/dev/null; }

# start_make_run: make run in a session of its own, its output in $log.
start_make_run() {
    setsid make run >"$log" 2>&1 &
    make_pid=$!
}
# make_run_ended SECONDS WHAT: make run has ended within SECONDS of WHAT; its exit status in $status.
# A make run that goes on fails the check rather than holding it.
make_run_ended() {
    within "$1" eval '! kill -0 "$make_pid" 2>/dev/null' || fail "make run still running $1 s after $2"
    status=0
    wait "$make_pid" || status=$?
}
printed_or_ended() { grep -q "Try, in another terminal" "$log" || ! kill -0 "$make_pid" 2>/dev/null; }
service_pid=
find_service() { service_pid=$(pgrep -s "$make_pid" -x korvane_service); }

[ ! -e build/run ] || mv build/run "$kept_run"
trap finish EXIT

subscribe=$(try_command mosquitto_sub)
write_level=$(try_command mbpoll 42)
publish_setpoint=$(try_command mosquitto_pub)
read_setpoint=$(try_command mbpoll -1)
window_command=$(grep -o -m1 -E '^`build/korvane --service-endpoint [^`]*` opens the window' README.md |
    sed -e 's/^`//' -e 's/`.*$//') || fail "README.md has no window command"
[ "$(try_command "$window_command")" = "$window_command" ] ||
    fail "service/run/try.txt does not print the README's window command"

# The window is driven through its test hook, as the window tests drive it: the build is
# configured with the hook before make run would configure it (make test configures it so too).
cmake -S . -B build -G Ninja -DKORVANE_UI_TEST_HOOKS=ON >/dev/null

echo "newcomer check: make run (a first run builds the service and the desktop program)"
start_make_run
# The build comes first: as long as a fresh machine takes.
# A make that ended (a failed build) fails at once rather than at the deadline.
within 5400 printed_or_ended && grep -q "Try, in another terminal" "$log" || fail "make run printed no commands to try"
within 60 find_service || fail "korvane_service did not start"
account=$(sed -n -E 's/^Sign in to the window as ([^ ]+) with the password ([^ ]+) .*$/\1 \2/p' "$log")
[ -n "$account" ] || fail "make run printed no demo account"
read -r email password <<<"$account"
mkdir -p "$scratch/typed"
ln -s "$PWD/build" "$scratch/typed/build"

# The service listens a moment after it started.
answers() { build/korvane --service status --service-endpoint build/run/service.sock >/dev/null 2>&1; }
within 60 answers || fail "the service did not answer on build/run/service.sock"

echo "newcomer check: Modbus to MQTT"
# The service answers before its demo broker listens: a subscriber that found no broker yet
# has ended, and is started again.
subscribed() {
    eval "$subscribe" >"$subscription" 2>&1 &
    subscriber_pid=$!
    sleep 1
    kill -0 "$subscriber_pid" 2>/dev/null
}
within 30 subscribed || fail "mosquitto_sub found no broker: $(cat "$subscription")"
eval "$write_level" >/dev/null || fail "mbpoll could not write the level"
within 20 grep -q "^korvane/demo/level 42$" "$subscription" || fail "the level did not reach MQTT: $(cat "$subscription")"

echo "newcomer check: MQTT to Modbus"
eval "$publish_setpoint" || fail "mosquitto_pub could not publish the setpoint"
setpoint_is_7() { eval "$read_setpoint" 2>/dev/null | grep -qE '^\[2\]:[[:space:]]+7$'; }
within 20 setpoint_is_7 || fail "the setpoint did not reach Modbus"
{ pkill -P "$subscriber_pid"; kill "$subscriber_pid"; wait "$subscriber_pid"; } 2>/dev/null || true
subscriber_pid=

echo "newcomer check: the README's window command signs in as $email"
/usr/bin/python3 tools/newcomer_window.py "$window_command" "$email" "$password" ||
    fail "the window did not sign in with the demo account and list the demo's protocols"

echo "newcomer check: the README's first-try commands, top to bottom, stop last"
/usr/bin/python3 tools/readme_commands.py README.md "$scratch/typed" || fail "the README's commands did otherwise"
make_run_ended 60 "--service stop"
[ "$status" = 0 ] || fail "make run ended with status $status after --service stop"
within 10 nothing_left || fail "make run left $(pgrep -a -s "$make_pid") running"

echo "newcomer check: Ctrl-C"
start_make_run
within 120 printed_or_ended && within 60 find_service || fail "make run did not start again"
kill -INT "$service_pid"
make_run_ended 60 SIGINT
[ "$status" = 0 ] || fail "make run ended with status $status after SIGINT"
within 10 nothing_left || fail "make run left $(pgrep -a -s "$make_pid") running after SIGINT"

echo "newcomer check: the demo account's port already taken"
account_port=$(grep -o -m1 -E 'account_port=[0-9]+' service/run/demo.sh | cut -d= -f2)
/usr/bin/python3 -c "import socket, time
s = socket.socket(); s.bind(('127.0.0.1', $account_port)); s.listen(); print('held', flush=True); time.sleep(600)" \
    >"$scratch/holder" &
holder_pid=$!
within 30 grep -q held "$scratch/holder" || fail "could not hold port $account_port"
start_make_run
make_run_ended 120 "its account port was taken"
[ "$status" != 0 ] || fail "make run ended with status 0 with its account port taken"
grep -q "127.0.0.1:$account_port: .* by process $holder_pid (python3)" "$log" ||
    fail "make run did not name the port and the process holding it"
! grep -q "Try, in another terminal" "$log" || fail "make run started the demo with its account port taken"
within 10 nothing_left || fail "make run left $(pgrep -a -s "$make_pid") running"
make_pid=
echo "newcomer check: passed"
