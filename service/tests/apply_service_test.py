"""Large configuration applies against the real korvane_service, its MQTT
clients talking to a real mosquitto: the service keeps answering while it
applies, an apply of the running configuration leaves every client and the
file alone, and a changed apply rebuilds only the protocols that changed."""
import os
import re
import subprocess
import threading
import time

import pytest

from service_process import Frames, Service, free_port, output_file, read_output, wait_until

CONNECTED = 1


class Broker:
    """mosquitto on loopback, logging every client that connects."""

    def __init__(self, tmp_path):
        self.port = free_port()
        config = tmp_path / "mosquitto.conf"
        config.write_text(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                          "log_type all\nlog_dest stderr\n")
        self.output = output_file()
        self.process = subprocess.Popen(["mosquitto", "-c", str(config)], stdout=self.output, stderr=self.output)
        assert wait_until(lambda: "running" in read_output(self.output) or self.process.poll() is not None, 20)
        assert self.process.poll() is None, read_output(self.output)

    def connections_of(self, client_id):
        return len(re.findall(rf"New client connected from \S+ as {re.escape(client_id)} ", read_output(self.output)))

    def stop(self):
        self.process.kill()
        self.process.wait()


@pytest.fixture
def broker(tmp_path):
    started = Broker(tmp_path)
    yield started
    started.stop()


def mqtt_document(generation, port, protocols, tags):
    """MQTT clients whose tags are named by generation, so that each
    generation replaces every tag of the one before."""
    def entry(p):
        return {"Type": "MQTT", "Id": f"client-{p}",
                "CustomData": {"Ip": "127.0.0.1", "Port": port, "User": f"user-{p}", "Pass": f"pw-{p}"},
                "Tags": [{"Name": f"g{generation} tag {n}",
                          "CustomData": {"Variable": f"plant/g{generation}/line{n % 20}/tag{n}", "Note": "n" * 16}}
                         for n in range(tags)]}
    return {f"M{p}": entry(p) for p in range(protocols)}


def all_connected(client, count):
    listed = client.call("protocols.list")["result"]["protocols"]
    return len(listed) == count and all(p["Status"] == CONNECTED for p in listed)


def file_state(root):
    path = os.path.join(root, "config", "configuration.json")
    status = os.stat(path)
    with open(path, "rb") as f:
        return status.st_ino, status.st_mtime_ns, f.read()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def health_during_applies(service, documents, applies):
    """Root's "health" round trips, in milliseconds, on a connection of its
    own while another applies the documents in turn, back to back."""
    latencies, failures = [], []
    done = threading.Event()

    def apply_in_turn():
        admin = Frames(service.endpoint, timeout=300)
        try:
            for n in range(applies):
                answer = admin.call("configuration.apply", {"protocols": documents[n % len(documents)]})
                if not answer["ok"] or answer["result"]["outcome"] != "applied":
                    failures.append(answer)
        finally:
            done.set()
            admin.close()

    monitor = Frames(service.endpoint, timeout=60)
    applier = threading.Thread(target=apply_in_turn)
    applier.start()
    while not done.is_set():
        started = time.monotonic()
        assert monitor.call("health")["ok"]
        latencies.append((time.monotonic() - started) * 1000)
        # A monitor's pace: a stall is met by the call that comes during it,
        # and is not outweighed by a flood of quick calls.
        time.sleep(0.01)
    applier.join()
    monitor.close()
    assert not failures, failures[0]
    return latencies


def test_health_stays_prompt_while_eighty_mqtt_clients_are_applied_back_to_back(tmp_path):
    # 80 clients of 400 tags, about 3 MB a request, for a broker that is not
    # there: what is measured is the service's main thread alone. Before,
    # each apply held it for a quarter of a second at a time (p99 of 350 to
    # 520 ms on a machine at load 30); in turns of a few milliseconds the
    # same machine answered within 60 to 160 ms at best of three rounds, a
    # quiet one within 20 ms.
    # A round disturbed by other load is measured again.
    documents = [mqtt_document(generation, free_port(), 80, 400) for generation in (1, 2)]
    service = Service(tmp_path)
    try:
        assert service.wait_listening(timeout=60)
        admin = Frames(service.endpoint, timeout=300)
        assert admin.call("configuration.apply", {"protocols": documents[1]})["ok"]
        admin.close()
        rounds = []
        for _ in range(3):
            latencies = health_during_applies(service, documents, 6)
            rounds.append((percentile(latencies, 0.99), len(latencies)))
            if rounds[-1][0] <= 200:
                break
        assert min(p99 for p99, _ in rounds) <= 200, rounds
    finally:
        assert service.terminate() == 0


def test_an_unchanged_apply_leaves_clients_and_file_alone_and_a_changed_one_rebuilds_only_what_changed(
        tmp_path, broker):
    document = mqtt_document(1, broker.port, 6, 50)
    service = Service(tmp_path)
    try:
        assert service.wait_listening(timeout=60)
        client = Frames(service.endpoint, timeout=120)
        first = client.call("configuration.apply", {"protocols": document})
        assert first["ok"] and first["result"]["outcome"] == "applied", first
        assert wait_until(lambda: all_connected(client, 6), 30, 0.1)
        assert wait_until(lambda: all(broker.connections_of(f"client-{p}") == 1 for p in range(6)), 10)
        revision = client.call("health")["result"]["configurationRevision"]
        before = file_state(service.root)

        again = client.call("configuration.apply", {"protocols": document})
        assert again["ok"] and again["result"] == {"outcome": "unchanged", "revision": revision}, again
        assert file_state(service.root) == before

        # One client gains a tag: it alone connects anew.
        document["M3"]["Tags"].append({"Name": "added", "CustomData": {"Variable": "plant/added"}})
        changed = client.call("configuration.apply", {"protocols": document})
        assert changed["ok"] and changed["result"] == {"outcome": "applied", "revision": revision + 1}, changed
        assert wait_until(lambda: broker.connections_of("client-3") == 2, 30)
        assert wait_until(lambda: all_connected(client, 6), 30, 0.1)
        time.sleep(1)
        assert [broker.connections_of(f"client-{p}") for p in range(6)] == [1, 1, 1, 2, 1, 1]
        listed = {p["Name"]: p for p in client.call("protocols.list")["result"]["protocols"]}
        assert "added" in [tag["Name"] for tag in listed["M3"]["Tags"]]
        client.close()
    finally:
        assert service.terminate() == 0
