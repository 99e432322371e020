"""A read-role user's log queries against korvane_service: the service keeps answering and stopping."""
import datetime
import json
import os
import shutil
import subprocess
import time

import pytest

from service_process import NOBODY, Service, root_with_access

# The peer runs as nobody from a command line, so it needs no file of the checkout.
READER = r"""
import json, socket, struct, sys
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.settimeout(60)
sock.connect(sys.argv[1])
def exactly(n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data
for number, params in enumerate(json.loads(sys.argv[2])):
    payload = json.dumps({"v": 1, "id": str(number), "method": "logs.query", "params": params}).encode()
    sock.sendall(struct.pack(">I", len(payload)) + payload)
    answer = json.loads(exactly(struct.unpack(">I", exactly(4))[0]))
    result = answer.get("result", {})
    print(json.dumps({"ok": answer["ok"], "error": answer.get("error"), "lines": len(result.get("text", "").splitlines()),
                      "truncated": result.get("truncated")}), flush=True)
"""

DAY = datetime.date(2024, 5, 6)


def write_day(logs, lines):
    daily = os.path.join(logs, "daily")
    os.makedirs(daily, exist_ok=True)
    with open(os.path.join(daily, DAY.isoformat() + ".log"), "w") as f:
        for i in range(lines):
            stamp = (datetime.datetime.combine(DAY, datetime.time()) + datetime.timedelta(milliseconds=i * 100))
            f.write(f"[{stamp.strftime('%Y-%m-%d %H:%M:%S.%f')[:-3]}] [protocol name P] [type=T] [LEVEL=INFO] "
                    f"[TAG=x] value={i}\n")


@pytest.fixture
def reachable_root():
    # The socket lies in the root, which a peer running as nobody must reach.
    root = root_with_access("korvane-logs-query-", {"readUids": [NOBODY]})
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="running the peer as nobody needs root")
def test_a_readers_widest_queries_neither_stall_health_nor_the_stop(reachable_root):
    write_day(os.path.join(reachable_root, "state", "logs"), 300000)
    service = Service(reachable_root)
    try:
        assert service.wait_listening()
        monitor = service.connect()
        widest = {"startMs": -8.64e15, "endMs": 8.64e15}
        # The last second of the day: the whole file is read for it.
        last_second = {"startMs": -8.64e15,
                       "endMs": datetime.datetime.combine(DAY, datetime.time(23, 59, 59)).timestamp() * 1000}
        queries = [widest, {"startMs": 1e300}, {"startMs": 0, "endMs": -1e300}, last_second, widest]
        reader = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "/usr/bin/python3", "-c", READER, service.endpoint, json.dumps(queries)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        slowest = 0.0
        monitor.sock.settimeout(2)
        while reader.poll() is None:
            started = time.monotonic()
            assert monitor.call("health")["ok"]
            slowest = max(slowest, time.monotonic() - started)
        out, err = reader.communicate()
        answers = [json.loads(line) for line in out.splitlines()]
        assert len(answers) == 5, err
        assert answers[0] == {"ok": True, "error": None, "lines": 10000, "truncated": True}
        assert answers[1]["error"] == {"code": "invalid_request", "message": "startMs is not a time"}
        assert answers[2]["error"] == {"code": "invalid_request", "message": "endMs is not a time"}
        assert answers[3]["ok"] and answers[3]["truncated"]
        assert slowest < 1.0, f"health took {slowest:.3f} s during the queries"

        # A stop while a read is in flight does not wait for it.
        monitor.send({"v": 1, "id": "late", "method": "logs.query", "params": widest})
        started = time.monotonic()
        assert service.terminate(timeout=10) == 0
        assert time.monotonic() - started < 5.0
    finally:
        service.kill()
