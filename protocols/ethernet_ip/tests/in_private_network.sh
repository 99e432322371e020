#!/bin/sh
# Runs inside a private network namespace (unshare --net sh in_private_network.sh ...), where the
# standard EtherNet/IP ports 44818 and 2222 are free: captures loopback traffic when asked, runs
# kv_harness on WORK/config.json with the lines of WORK/commands fed after a second, and runs the
# peer command (when given) half a second later; the harness stops when the peer ends or after RUN_MS.
#   in_private_network.sh WORK HARNESS RUN_MS CAPTURE(yes|no) [PEER ARGUMENTS...]
# Writes harness.out, peer.out and (with a capture) capture.pcapng into WORK. Exit 77: no namespace.
set -u
work=$1; harness=$2; run_ms=$3; capture=$4; shift 4
ip link set lo up || exit 77

if [ "$capture" = yes ]; then
  dumpcap -q -i lo -f "port 44818 or port 2222" -w "$work/capture.pcapng" 2>"$work/dumpcap.err" &
  capture_pid=$!
  tries=0
  while [ ! -s "$work/capture.pcapng" ] && [ "$tries" -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
fi

(sleep 1; cat "$work/commands") |
  "$harness" --config "$work/config.json" --log-root "$work/logs" --run-ms "$run_ms" \
    >"$work/harness.out" 2>"$work/harness.err" &
harness_pid=$!

status=0
if [ $# -gt 0 ]; then
  sleep 1.5
  "$@" >"$work/peer.out" 2>&1 || status=$?
  kill -TERM "$harness_pid" 2>/dev/null
fi
wait "$harness_pid" || status=$?

if [ "$capture" = yes ]; then
  kill -INT "$capture_pid"
  wait "$capture_pid"
fi
exit "$status"
