"""Large configuration applies against the real korvane_service, its MQTT
clients talking to a real mosquitto: the service keeps answering while it
applies, an apply of the running configuration leaves every client and the
file alone, and a changed apply rebuilds only the protocols that changed."""
import os
import time

from mosquitto_peer import broker  # noqa: F401 (a fixture)
from service_process import (Frames, Service, free_port, health_during_applies, mqtt_document, percentile, rss,
                             wait_until)

CONNECTED = 1


def all_connected(client, count):
    listed = client.call("protocols.list")["result"]["protocols"]
    return len(listed) == count and all(p["Status"] == CONNECTED for p in listed)


def file_state(root):
    path = os.path.join(root, "config", "configuration.json")
    status = os.stat(path)
    with open(path, "rb") as f:
        return status.st_ino, status.st_mtime_ns, f.read()


def best_p99_of_health_during_applies(tmp_path, documents):
    """The best of up to three rounds' p99 of "health" during six
    back-to-back applies: a round disturbed by other load is measured
    again."""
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
        return min(p99 for p99, _ in rounds), rounds
    finally:
        assert service.terminate() == 0


def test_health_stays_prompt_while_eighty_mqtt_clients_are_applied_back_to_back(tmp_path):
    # 80 clients of 400 tags, about 3 MB a request, for a broker that is not
    # there: what is measured is the service's main thread alone. Before,
    # each apply held it for a quarter of a second at a time (p99 of 350 to
    # 520 ms on a machine at load 30); in turns of a few milliseconds the
    # same machine answered within 60 to 160 ms at best of three rounds, a
    # quiet one within 20 ms.
    documents = [mqtt_document(generation, free_port(), 80, 400) for generation in (1, 2)]
    best, rounds = best_p99_of_health_during_applies(tmp_path, documents)
    assert best <= 200, rounds


def test_health_stays_prompt_while_eighty_connected_mqtt_clients_are_applied_back_to_back(tmp_path, broker):
    # The same clients really connected: every apply replaces all 80, whose
    # threads are then busy with the broker. "health" waited for each
    # protocol's thread: p99 of 275 to 390 ms at load 13, against 30 to 60 ms
    # at load 20 since.
    documents = [mqtt_document(generation, broker.port, 80, 400) for generation in (1, 2)]
    best, rounds = best_p99_of_health_during_applies(tmp_path, documents)
    assert best <= 200, rounds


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


def settled_rss(service):
    """The service's resident set once it has stopped moving: the freed heap
    goes back a few seconds after the last change."""
    readings = [rss(service.process.pid)]
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        time.sleep(1)
        readings.append(rss(service.process.pid))
        if len(readings) >= 8 and max(readings[-3:]) - min(readings[-3:]) <= readings[-1] // 100:
            break
    return readings[-1]


def test_memory_after_back_to_back_applies_comes_back_to_what_the_configuration_needs(tmp_path):
    # Two configurations of the same size, each apply replacing every
    # client, against what the service holds when it starts on one of them
    # from its file: 112 MB. Twelve applies left 155 to 165 MB, the saved
    # map kept as the last-known-good copy holding the plant before decoded;
    # without it 130 to 135 MB.
    port = free_port()
    documents = [mqtt_document(generation, port, 80, 400) for generation in (1, 2)]
    service = Service(tmp_path, config={"schemaVersion": 1, "revision": 1, "savedAt": "2026-01-01T00:00:00.000Z",
                                        "protocols": documents[1]})
    try:
        assert service.wait_listening(timeout=60)
        admin = Frames(service.endpoint, timeout=300)
        assert admin.call("health")["result"]["protocols"] == 80
        started = settled_rss(service)
        for n in range(12):
            answer = admin.call("configuration.apply", {"protocols": documents[n % 2]})
            assert answer["ok"] and answer["result"]["outcome"] == "applied", answer
        admin.close()
        after = settled_rss(service)
        assert after <= started * 1.3, (started, after)
    finally:
        assert service.terminate() == 0
