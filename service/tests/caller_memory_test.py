"""What local callers send costs korvane_service a bounded amount of memory:
large requests sent back to back and never answered-for, and many requests
left unfinished, are read only as far as the callers' shares of held bytes
allow, while root keeps its answers."""
import os
import shutil
import statistics
import time

import pytest

from service_process import NOBODY, PIPELINE, Service, root_with_access, rss, run_as

MiB = 1024 * 1024
READER, OTHER_READER, OPERATOR, ADMINISTRATOR = NOBODY, 20001, 20002, 20003
# What the service may hold for callers, whatever they send.
HELD_BYTES_BOUND = 64 * MiB

# COUNT connections, each announcing a request of 4 MiB and sending all of it
# but its last byte, as far as the service takes it in; prints "open" once
# every connection is made.
UNFINISHED = r"""
import socket, struct, sys, time
path, count = sys.argv[1], int(sys.argv[2])
size = 4 * 1024 * 1024
frame = memoryview(struct.pack(">I", size) + b"x" * (size - 1))
pending = []
for _ in range(count):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    sock.setblocking(False)
    pending.append([sock, frame])
print("open", flush=True)
while True:
    for entry in pending:
        if entry[1]:
            try:
                entry[1] = entry[1][entry[0].send(entry[1]):]
            except BlockingIOError:
                pass
            except OSError:
                entry[1] = b""
    time.sleep(0.01)
"""


def stop(peer):
    peer.kill()
    out, _ = peer.communicate()
    return out


@pytest.fixture
def service():
    root = root_with_access("korvane-caller-memory-", {"readUids": [READER, OTHER_READER], "operatorUids": [OPERATOR],
                                                    "administratorUids": [ADMINISTRATOR]})
    running = Service(root)
    try:
        assert running.wait_listening()
        yield running
    finally:
        running.kill()
        shutil.rmtree(root, ignore_errors=True)


def logs_text(root):
    text = ""
    for folder, _, files in os.walk(os.path.join(root, "state", "logs")):
        for name in files:
            with open(os.path.join(folder, name), errors="replace") as f:
                text += f.read()
    return text


def idle_rss(service):
    monitor = service.connect()
    assert monitor.call("health")["ok"]
    monitor.close()
    time.sleep(0.5)
    return rss(service.process.pid)


pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="running peers as other users needs root")


def test_large_requests_sent_back_to_back_by_a_reader_cost_bounded_memory_and_root_is_answered(service):
    idle = idle_rss(service)
    monitor = service.connect()
    monitor.sock.settimeout(5)
    attacker = run_as(READER, PIPELINE, service.endpoint)
    peak, latencies = idle, []
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and peak - idle <= 4 * HELD_BYTES_BOUND:
            started = time.monotonic()
            assert monitor.call("health")["ok"]
            latencies.append(time.monotonic() - started)
            peak = max(peak, rss(service.process.pid))
            time.sleep(0.05)
        assert attacker.poll() is None
    finally:
        sent = len(stop(attacker).split())
    assert peak - idle <= HELD_BYTES_BOUND, f"{(peak - idle) / MiB:.1f} MiB above idle after {sent} frames"
    # The service went on reading and answering the attacker, a frame at a time.
    assert sent >= 3
    slow = sorted(latencies)[len(latencies) * 9 // 10]
    assert slow <= 0.1, f"root's health: median {statistics.median(latencies):.3f} s, 90th percentile {slow:.3f} s"


def test_sixty_three_unfinished_requests_of_4_mib_cost_bounded_memory_and_root_is_answered(service):
    idle = idle_rss(service)
    monitor = service.connect()
    # 32 places for readers, 16 more for operators and the rest for
    # administrators, root's taken first.
    peers = [run_as(READER, UNFINISHED, service.endpoint, 16),
             run_as(OTHER_READER, UNFINISHED, service.endpoint, 16),
             run_as(OPERATOR, UNFINISHED, service.endpoint, 16),
             run_as(ADMINISTRATOR, UNFINISHED, service.endpoint, 15)]
    peak = idle
    try:
        for peer in peers:
            assert peer.stdout.readline().strip() == "open"
        # Long after the connections over their share were first refused more.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            assert monitor.call("health")["ok"]
            peak = max(peak, rss(service.process.pid))
            time.sleep(0.1)
    finally:
        for peer in peers:
            stop(peer)
    assert peak - idle <= HELD_BYTES_BOUND, f"{(peak - idle) / MiB:.1f} MiB above idle"
    # What they held is given back once they are gone: a request of 3 MB
    # from root is read and answered.
    monitor.sock.settimeout(60)
    assert monitor.call("health", {"pad": [0] * 1000000})["ok"]
    # The connections that waited over their share were closed, and the log
    # says so in a few lines, not one for each.
    assert service.terminate() == 0
    logs = logs_text(service.root)
    closed = logs.count("Closed a local connection that stayed over its share of held bytes")
    assert 1 <= closed <= 16, logs[-2000:]
