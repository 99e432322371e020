"""The real korvane_service's "health": its counts are the statuses that
"protocols.list" shows, against real peers, and it answers at once while a
protocol's own thread is held by a peer that never answers."""
import socket
import time

from mosquitto_peer import broker  # noqa: F401 (a fixture)
from service_process import Frames, Service, free_port, wait_until

COUNT_OF_STATUS = {0: "disconnected", 1: "connected", 2: "error"}


def mqtt_client(port):
    return {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": port},
            "Tags": [{"Name": "level", "CustomData": {"Variable": "plant/level"}}]}


def postgresql(port, timeout_ms=5000):
    return {"Type": "SQL Database", "CustomData": {"DbType": "PostgreSQL", "Ip": "127.0.0.1", "Port": port,
                                                   "Database": "plant", "User": "u", "Timeout": timeout_ms},
            "Tags": []}


def listed_statuses(client):
    return {p["Name"]: p["Status"] for p in client.call("protocols.list")["result"]["protocols"]}


def health_counts(client):
    health = client.call("health")["result"]
    return {key: health[key] for key in ("protocols", "connected", "disconnected", "error")}


def counts_of(statuses):
    counts = {"protocols": len(statuses), "connected": 0, "disconnected": 0, "error": 0}
    for status in statuses.values():
        counts[COUNT_OF_STATUS[status]] += 1
    return counts


def settles_at(client, expected):
    """Whether the listing reaches the expected statuses with "health"
    counting the same, read after the listing."""
    def settled():
        statuses = listed_statuses(client)
        return statuses == expected and health_counts(client) == counts_of(statuses)
    return wait_until(settled, 30, 0.1)


def test_health_counts_the_statuses_that_the_listing_shows(tmp_path, broker):
    service = Service(tmp_path)
    try:
        assert service.wait_listening(timeout=60)
        client = Frames(service.endpoint, timeout=60)
        protocols = {"Up": mqtt_client(broker.port), "Off": mqtt_client(broker.port),
                     "Down": mqtt_client(free_port()), "Refused": postgresql(free_port())}
        assert client.call("configuration.apply", {"protocols": protocols})["ok"]
        assert settles_at(client, {"Up": 1, "Off": 1, "Down": 0, "Refused": 2}), \
            (listed_statuses(client), health_counts(client))

        assert client.call("protocol.setConnected", {"name": "Off", "connected": False})["ok"]
        assert settles_at(client, {"Up": 1, "Off": 0, "Down": 0, "Refused": 2}), \
            (listed_statuses(client), health_counts(client))

        # The broker goes: the clients it served lose their connections.
        broker.stop()
        assert settles_at(client, {"Up": 0, "Off": 0, "Down": 0, "Refused": 2}), \
            (listed_statuses(client), health_counts(client))
        client.close()
    finally:
        assert service.terminate() == 0


def test_health_answers_at_once_while_a_protocol_waits_on_a_peer_that_never_answers(tmp_path):
    port = free_port()
    service = Service(tmp_path)
    silent = socket.socket()
    try:
        assert service.wait_listening(timeout=60)
        client = Frames(service.endpoint, timeout=120)
        # Refused at first, so the apply is answered at once.
        protocols = {"Held": postgresql(port, 90000)}
        assert client.call("configuration.apply", {"protocols": protocols})["ok"]
        assert settles_at(client, {"Held": 2}), (listed_statuses(client), health_counts(client))
        # A peer that takes the next attempt's connection and never says a
        # word: the client's thread waits in its connect for the full time-out.
        silent.bind(("127.0.0.1", port))
        silent.listen(8)
        silent.settimeout(60)
        assert client.call("protocol.setConnected", {"name": "Held", "connected": True})["ok"]
        held, _ = silent.accept()
        # Generous for a busy machine; waiting for the held thread took the
        # whole minute and a half.
        for _ in range(5):
            started = time.monotonic()
            assert health_counts(client) == {"protocols": 1, "connected": 0, "disconnected": 0, "error": 1}
            assert time.monotonic() - started < 10
            time.sleep(0.5)
        # The peer goes: the client's connect fails at once.
        held.close()
        silent.close()
        assert settles_at(client, {"Held": 2}), (listed_statuses(client), health_counts(client))
        client.close()
    finally:
        silent.close()
        assert service.terminate() == 0
