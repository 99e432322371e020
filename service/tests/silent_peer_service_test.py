"""A peer that takes the connection and then never says a word, beside the
demo's link (a value written to the Modbus server reaches an MQTT subscriber
through the embedded broker): the protocol that waits on that peer is the
only one that waits. While it waits, every value written reaches the
subscriber, the service answers a health check, a listing, another
protocol's upsert and an apply within a second, and SIGTERM ends it with
status 0 within 15 s. The databases are real servers held with SIGSTOP;
the other drivers meet a socket that listens and never accepts, which to
them is the same: the kernel takes the connection and nothing answers."""
import contextlib
import json
import os
import random
import socket
import subprocess
import threading
import time

import pytest

from service_process import Frames, Service, free_port, wait_until

SQL_SERVER = os.environ.get("KV_SQL_SERVER")
ANSWER_BOUND = 1.0
# A value travels in tens of milliseconds; this bound leaves room for a
# machine ten times slower and still fails a thread held for seconds.
DELIVERY_BOUND = 2.0
STOP_BOUND = 15.0
CONNECTED, ERROR = 1, 2
LEVEL_TOPIC = "korvane/demo/level"


def demo_protocols(modbus_port, broker_port):
    source = os.path.join(os.path.dirname(__file__), "..", "run", "configuration.json")
    text = open(source).read().replace('"15020"', f'"{modbus_port}"').replace('"18830"', f'"{broker_port}"')
    return json.loads(text)["protocols"]


def configuration(protocols):
    return {"schemaVersion": 1, "revision": 1, "savedAt": "2026-01-01T00:00:00.000Z", "protocols": protocols}


def held_connections(port):
    """The service's connections to port that the peer's kernel took and
    that are still open: an attempt under way."""
    held = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[2].rsplit(":", 1)[1], 16) == port and fields[3] == "01":
                    held += 1
    return held


class ListenerThatNeverAccepts:
    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.socket.close()


class Database:
    """A real server of kind; held with SIGSTOP when frozen."""

    def __init__(self, kind, frozen=True):
        self.process = subprocess.Popen([SQL_SERVER, kind], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("port "), f"{kind} did not start"
        self.port = int(line.split()[1])
        if frozen:
            self.process.stdin.write("freeze\n")
            self.process.stdin.flush()
            assert self.process.stdout.readline().strip() == "freeze"

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.stdin.close()
        self.process.wait(60)


class Subscriber:
    """mosquitto_sub on the demo's level topic; each value with the time it came."""

    def __init__(self, broker_port):
        self.process = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", "-d", "-p", str(broker_port), "-t", LEVEL_TOPIC],
                                        stdout=subprocess.PIPE, text=True)
        self.subscribed = threading.Event()
        self.values = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            line = line.strip()
            if "SUBACK" in line:
                self.subscribed.set()
            elif line.isdigit():
                self.values.append((int(line), time.monotonic()))

    def first_at_least(self, value):
        return next((at for got, at in list(self.values) if got >= value), None)

    def close(self):
        self.process.kill()
        self.process.wait()


def write_level(modbus_port, value):
    return subprocess.run(["mbpoll", "-m", "tcp", "-p", str(modbus_port), "-a", "1", "-t", "4", "-r", "1", "127.0.0.1",
                           str(value)], capture_output=True, text=True, timeout=30).returncode


def timed_call(client, method, params=None):
    started = time.monotonic()
    answer = client.call(method, params)
    return answer, time.monotonic() - started


def sql(kind, port, timeout_ms):
    return {"Type": "SQL Database", "CustomData": {"DbType": kind, "Ip": "127.0.0.1", "Port": port, "Database": "plant",
                                                   "User": "korvane", "Timeout": timeout_ms},
            "Tags": [{"Name": "level", "CustomData": {}}]}


# The silent case of each driver that connects over TCP, and whether it
# reports "Connected" once the kernel took the connection (a raw socket and
# Modbus have no greeting to wait for). Its time-out outlasts the checks, so
# that they all take place while it waits, and is twice the stop's bound, so
# that a stop that waits for the peer fails it.
HANG_MS = 30000
DRIVERS = {
    "Modbus TCP Client": (lambda port: {
        "Type": "Modbus TCP Client",
        "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "PollingTime": 100, "Timeout": HANG_MS},
        "Tags": [{"Name": "r0", "CustomData": {"RegisterType": 4, "Address": 0, "Id": 1}}]}, True),
    "MQTT": (lambda port: {
        "Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": port, "id": "silent"},
        "Tags": [{"Name": "level", "CustomData": {"Variable": "silent/level"}}]}, False),
    "OPC UA Client": (lambda port: {
        "Type": "OPC UA Client", "CustomData": {"Ip": f"opc.tcp://127.0.0.1:{port}", "Timeout": HANG_MS},
        "Tags": [{"Name": "n", "CustomData": {"Variable": "ns=1;s=n"}}]}, False),
    "S7 Client": (lambda port: {
        "Type": "S7 Client", "CustomData": {"Ip": "127.0.0.1", "Port": port, "RequestTimeout": HANG_MS},
        "Tags": []}, False),
    "EtherNet/IP Scanner": (lambda port: {
        "Type": "EtherNet/IP Scanner", "CustomData": {"Ip": "127.0.0.1", "Port": port, "Timeout": HANG_MS},
        "Tags": []}, False),
    # Talks to its peer when it writes: the demo's values are its writes.
    "REST API Client": (lambda port: {
        "Type": "REST API Client", "CustomData": {"Ip": f"http://127.0.0.1:{port}", "Timeout": HANG_MS},
        "Tags": [{"Name": "level", "CustomData": {"Variable": "/level", "Method": "POST"}}]}, True),
    "Socket TCP/IP": (lambda port: {
        "Type": "Socket TCP/IP", "CustomData": {"Ip": "127.0.0.1", "Port": str(port)}, "Tags": []}, True),
}


def statuses(client):
    return {p["Name"]: p["Status"] for p in client.call("protocols.list")["result"]["protocols"]}


@contextlib.contextmanager
def everything_else_held_to_the_bounds(tmp_path, silent, silent_port, connects_at_tcp=False):
    """Runs the demo, adds the protocol silent, whose peer at silent_port
    never answers, and checks the bounds while the service waits on that
    peer; then yields the service and an open client for the caller's own
    checks. The service is killed if still running at the end."""
    modbus_port, broker_port = free_port(), free_port()
    protocols = demo_protocols(modbus_port, broker_port)
    if any(tag["Name"] == "level" for tag in silent["Tags"]):
        protocols["Demo Modbus"]["Tags"][0]["Links"].append({"DestinationProtocol": "Silent", "DestinationTag": "level"})
    # The unrelated protocol that callers change meanwhile.
    protocols["Spare"] = {"Type": "Modbus TCP Client", "CustomData": {"Ip": "127.0.0.1", "Port": str(free_port())},
                          "Tags": []}
    service = Service(tmp_path, config=configuration(protocols))
    subscriber = None
    try:
        assert service.wait_listening(timeout=60)
        client = Frames(service.endpoint, timeout=60)
        demo = ("Demo Modbus", "Demo Broker", "Demo MQTT")
        assert wait_until(lambda: all(statuses(client).get(name) == CONNECTED for name in demo), 60, 0.1), \
            statuses(client)
        subscriber = Subscriber(broker_port)
        assert subscriber.subscribed.wait(30)
        # The protocol is added, connected, once the rest runs: what follows
        # takes place while it waits on its peer.
        answer, took = timed_call(client, "protocol.upsert",
                                  {"name": "Silent", "protocol": dict(silent, Status=CONNECTED)})
        assert answer["ok"] and took < ANSWER_BOUND, (answer, took)

        answers = []
        calls = ["health", "protocols.list", "protocol.upsert", "configuration.apply"]
        written = []
        for value, method in enumerate(calls * 2, start=1):
            # What a window sends: the configuration as it is, the unrelated
            # protocol changed.
            current = client.call("configuration.get")["result"]["protocols"]
            current["Spare"]["Icon"] = f"icon-{value}"
            params = {"protocol.upsert": {"name": "Spare", "previousName": "Spare", "protocol": current["Spare"]},
                      "configuration.apply": {"protocols": current}}.get(method)
            written.append((value, time.monotonic()))
            assert write_level(modbus_port, value) == 0
            if value == 1:
                assert wait_until(lambda: held_connections(silent_port) > 0, 30, 0.05), "the peer was never reached"
            answer, took = timed_call(client, method, params)
            answers.append((method, answer.get("ok"), round(took, 3)))
            time.sleep(0.1)
        assert wait_until(lambda: subscriber.first_at_least(len(written)), DELIVERY_BOUND + 1, 0.02), \
            (subscriber.values, answers)
        # The peer is still waited on.
        assert wait_until(lambda: held_connections(silent_port) > 0, 10, 0.05)
        assert all(ok and took < ANSWER_BOUND for _, ok, took in answers), answers
        # Every value reached the subscriber, or a newer one did, in time.
        late = [(value, (subscriber.first_at_least(value) or float("inf")) - at) for value, at in written
                if (subscriber.first_at_least(value) or float("inf")) - at > DELIVERY_BOUND]
        assert not late, (late, subscriber.values)
        listed = statuses(client)
        assert all(listed[name] == CONNECTED for name in demo), listed
        if not connects_at_tcp:
            assert listed["Silent"] != CONNECTED, listed
        yield service, client
    finally:
        if subscriber:
            subscriber.close()
        service.kill()


def terminate_during_the_wait(service, silent_port):
    assert wait_until(lambda: held_connections(silent_port) > 0, 30, 0.05)
    started = time.monotonic()
    status = service.terminate(timeout=60)
    took = time.monotonic() - started
    assert status == 0, service.read_stderr()[-2000:]
    assert took < STOP_BOUND, took


@pytest.mark.skipif(not SQL_SERVER, reason="kv_sql_server is not built")
@pytest.mark.parametrize("kind", ["PostgreSQL", "MariaDB"])
def test_a_database_that_never_answers_holds_up_nothing_else(tmp_path, kind):
    # The attempt waits six seconds: the checks take place during it.
    with Database(kind) as database, \
            everything_else_held_to_the_bounds(tmp_path, sql(kind, database.port, 6000), database.port) as (service,
                                                                                                          client):
        assert wait_until(lambda: statuses(client)["Silent"] == ERROR, 30, 0.1), statuses(client)
        listed = {p["Name"]: p for p in client.call("protocols.list")["result"]["protocols"]}
        assert listed["Silent"]["CustomData"]["LastConnectionError"].startswith("Failed to connect SQL database"), \
            listed["Silent"]
        # Asked to connect again, and stopped while it waits once more.
        answer, took = timed_call(client, "protocol.setConnected", {"name": "Silent", "connected": True})
        assert answer["ok"] and took < ANSWER_BOUND, (answer, took)
        client.close()
        terminate_during_the_wait(service, database.port)


@pytest.mark.skipif(not SQL_SERVER, reason="kv_sql_server is not built")
def test_a_stop_while_postgresql_connects_end_ends_cleanly(tmp_path):
    # Connects that end in milliseconds (the server refuses the database)
    # against stops at random moments of the first few hundred: the exit
    # meets attempts coming out of their open.
    with Database("PostgreSQL", frozen=False) as database:
        protocols = {f"History {n}": sql("PostgreSQL", database.port, 5000) for n in range(5)}
        for run in range(12):
            service = Service(tmp_path / str(run), config=configuration(protocols))
            try:
                assert wait_until(lambda: "ipc-listening" in service.stages(), 60, 0.005)
                time.sleep(random.uniform(0, 0.3))
                assert service.terminate(timeout=60) == 0, (run, service.read_stderr()[-2000:])
            finally:
                service.kill()


@pytest.mark.parametrize("driver", DRIVERS)
def test_a_silent_peer_of_each_tcp_driver_holds_up_nothing_else(tmp_path, driver):
    make, connects_at_tcp = DRIVERS[driver]
    with ListenerThatNeverAccepts() as peer, \
            everything_else_held_to_the_bounds(tmp_path, make(peer.port), peer.port, connects_at_tcp) as (service,
                                                                                                         client):
        client.close()
        terminate_during_the_wait(service, peer.port)
