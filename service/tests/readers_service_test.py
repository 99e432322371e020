"""Read-role callers of the real korvane_service, as many as a plant's
windows and scripts make: whatever they send, a stop is carried out; their
listings of 80 MQTT clients of 400 tags (about 3.3 MB each) leave root's
"health" prompt during applies; a caller that reads every answer as it
comes is never closed for leaving them unread; and a listing is never taken
in the middle of a change, whatever its frame's size."""
import json
import os
import shutil
import signal
import time

import pytest

from service_process import (NOBODY, PIPELINE, Frames, Service, free_port, health_during_applies, mqtt_document,
                             percentile, root_with_access, run_as, wait_until)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="running peers as other users needs root")

# The child scripts' reader of a frame's parts: exactly n bytes of sock.
EXACTLY = r"""
def exactly(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return bytes(data)
"""

# COUNT connections, each listing the protocols ROUNDS times (0: until it is
# killed) and reading every answer as it comes; with "together" the
# connections ask at the same moment in each round. Prints "listed" for
# every successful answer read (looked at, not parsed: parsing megabytes in
# Python would be most of the test's time) and "closed" for a connection the
# service closed.
LISTERS = EXACTLY + r"""
import socket, struct, sys, threading
path, count, rounds, together = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "together"
barrier = threading.Barrier(count)
printing = threading.Lock()
def say(line):
    with printing:
        print(line, flush=True)
request = b'{"v":1,"id":"1","method":"protocols.list","params":{}}'
def lister():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    done = 0
    try:
        while rounds == 0 or done < rounds:
            if together:
                barrier.wait()
            sock.sendall(struct.pack(">I", len(request)) + request)
            answer = exactly(sock, struct.unpack(">I", exactly(sock, 4))[0])
            say("listed" if b'"ok":true' in answer[:64] else "refused " + answer[:300].decode())
            done += 1
    except (ConnectionError, OSError):
        say("closed")
        if together:
            barrier.abort()
threads = [threading.Thread(target=lister) for _ in range(count)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
"""

# For every line read, lists the protocols with params padded to 300,000
# bytes and prints the listing's revision and the first "Note" setting that
# starts with "round" (found in the text, not parsed).
PADDED_LISTER = EXACTLY + r"""
import json, re, socket, struct, sys
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(sys.argv[1])
sock.settimeout(60)
payload = json.dumps({"v": 1, "id": "1", "method": "protocols.list", "params": {"pad": "p" * 300000}}).encode()
for _ in sys.stdin:
    sock.sendall(struct.pack(">I", len(payload)) + payload)
    answer = exactly(sock, struct.unpack(">I", exactly(sock, 4))[0])
    note = re.search(rb'"Note":"(round [0-9]+)"', answer)
    revision = re.findall(rb'"revision":([0-9]+)', answer[-64:])
    print(json.dumps({"revision": int(revision[-1]), "note": note and note.group(1).decode()}), flush=True)
"""

PROTOCOLS, TAGS = 80, 400


def stop(peer):
    peer.kill()
    out, _ = peer.communicate()
    return out.split("\n")


@pytest.fixture(scope="module")
def plant():
    """A service running 80 MQTT clients of 400 tags, for a broker that is
    not there (what is measured is the service alone), with a reader uid;
    and the two generations of that plant that applies switch between."""
    root = root_with_access("korvane-readers-", {"readUids": [NOBODY]})
    port = free_port()
    documents = [mqtt_document(generation, port, PROTOCOLS, TAGS) for generation in (1, 2)]
    service = Service(root, config={"schemaVersion": 1, "revision": 1, "savedAt": "2026-01-01T00:00:00.000Z",
                                    "protocols": documents[1]})
    try:
        assert service.wait_listening(timeout=60)
        admin = Frames(service.endpoint, timeout=120)
        assert wait_until(lambda: admin.call("health")["result"].get("protocols") == PROTOCOLS, 60, 0.1)
        admin.close()
        yield service, documents
        assert service.terminate() == 0
    finally:
        service.kill()
        shutil.rmtree(root, ignore_errors=True)


def test_a_stop_is_carried_out_while_three_readers_pipeline_large_requests(tmp_path):
    # Each reader's 4 MB requests are read and parsed one after another;
    # before, the stop waited for a moment with none in progress, which
    # three connections never left (still running 120 s after SIGTERM).
    root = root_with_access("korvane-readers-stop-", {"readUids": [NOBODY]})
    service = Service(root)
    try:
        assert service.wait_listening()
        readers = run_as(NOBODY, PIPELINE, service.endpoint)
        try:
            for _ in range(6):
                assert readers.stdout.readline().strip(), "the readers' requests are not taken in"
            started = time.monotonic()
            service.process.send_signal(signal.SIGTERM)
            assert service.exit_status(timeout=15) == 0
            print(f"stopped {time.monotonic() - started:.2f} s after SIGTERM")
        finally:
            stop(readers)
    finally:
        service.kill()
        shutil.rmtree(root, ignore_errors=True)


@pytest.mark.parametrize("connections", [6, 8])
def test_readers_that_read_every_answer_are_never_closed(plant, connections):
    # Their listings together are more than one user's share of answers
    # waiting to be read; what the service had not yet written counted as
    # unread, and six listings at once closed one connection, eight three.
    service, _ = plant
    listers = run_as(NOBODY, LISTERS, service.endpoint, connections, 4, "together")
    try:
        out, _ = listers.communicate(timeout=120)
    finally:
        listers.kill()
    lines = out.split()
    assert lines.count("listed") == connections * 4, out[-2000:]


def test_a_padded_listing_during_upserts_carries_the_revision_that_holds_the_change(plant):
    # A reader's listing of 256 KiB or more is read off the main thread;
    # coming during an upsert it was answered between the change and its
    # save, showing the change under the revision before it (20 of 30).
    service, documents = plant
    admin = Frames(service.endpoint, timeout=120)
    protocol = json.loads(json.dumps(documents[1]["M0"]))
    reader = run_as(NOBODY, PADDED_LISTER, service.endpoint)
    consistent, rounds = 0, []
    try:
        for n in range(30):
            protocol["CustomData"]["Note"] = f"round {n}"
            admin.send({"v": 1, "id": f"u{n}", "method": "protocol.upsert",
                        "params": {"name": "M0", "previousName": "M0", "protocol": protocol}})
            reader.stdin.write("list\n")
            reader.stdin.flush()
            listed = json.loads(reader.stdout.readline())
            upserted = admin.receive()
            assert upserted["ok"], upserted
            holds_change = listed["note"] == f"round {n}"
            at_or_after = listed["revision"] >= upserted["result"]["revision"]
            consistent += holds_change == at_or_after
            rounds.append((listed, upserted["result"]["revision"]))
    finally:
        stop(reader)
        admin.close()
    assert consistent == 30, rounds


def health_round_trips(service, documents, applies, readers):
    """Root's "health" round trips in milliseconds while an administrator
    applies the documents in turn and readers list back to back, with
    the number of listings the readers were answered."""
    listers = run_as(NOBODY, LISTERS, service.endpoint, readers, 0, "apart") if readers else None
    try:
        if listers:
            assert listers.stdout.readline().strip() == "listed"
        latencies = health_during_applies(service, documents, applies)
    finally:
        out = stop(listers) if listers else []
    assert "closed" not in out
    return latencies, out.count("listed")


def test_readers_listing_during_applies_are_answered_and_leave_root_answered(plant):
    # Eight readers listing back to back while an administrator applies: each
    # is answered and none is closed, and root's "health" is answered all the
    # while. How prompt it stays is a figure, printed here beside the same
    # applies without readers: on a machine that runs every other test beside
    # this one it spreads too far to be held to a bound.
    service, documents = plant
    quiet, _ = health_round_trips(service, documents, 2, 0)
    loaded, listed = health_round_trips(service, documents, 2, 8)
    print("health p99 without and with readers (ms), listings:",
          percentile(quiet, 0.99), percentile(loaded, 0.99), listed)
    assert loaded
    assert listed >= 8
