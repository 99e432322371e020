"""Saves the service starts by itself (a client reported "Connected") run off
its main thread against the real korvane_service, 80 MQTT clients of 400 tags
really connected to a real mosquitto: changes callers ask for meanwhile wait
for such a save to end, are answered after it and are on disk when answered."""
import json
import os

from apply_service_test import mqtt_document
from mosquitto_peer import broker  # noqa: F401 (a fixture)
from service_process import Frames, Service


def saved_protocols(root):
    with open(os.path.join(root, "config", "configuration.json"), "rb") as f:
        return json.load(f)["protocols"]


def renamed_users(document, suffix):
    """The document with every client's user changed: each client then
    connects anew, and its "Connected" makes the service save by itself."""
    changed = json.loads(json.dumps(document))
    for name, entry in changed.items():
        entry["CustomData"]["User"] = f"{name}-{suffix}"
    return changed


def test_changes_asked_for_while_the_service_saves_by_itself_are_answered_after_it_and_kept(tmp_path, broker):
    # Every change below makes one or all clients connect anew, and each
    # "Connected" starts a save of the whole set that waits on 80 busy
    # protocol threads: the changes sent back to back meet those saves. A
    # change let in during one was refused ("another save is in progress")
    # although it had been made, and an apply let in during one was written
    # over by the older set the save had read.
    document = mqtt_document(1, broker.port, 80, 400)
    service = Service(tmp_path)
    try:
        assert service.wait_listening(timeout=60)
        client = Frames(service.endpoint, timeout=300)
        answer = client.call("configuration.apply", {"protocols": document})
        assert answer["ok"] and answer["result"]["outcome"] == "applied", answer
        users = {}
        for round_ in range(4):
            document = renamed_users(document, f"apply{round_}")
            answer = client.call("configuration.apply", {"protocols": document})
            assert answer["ok"] and answer["result"]["outcome"] == "applied", answer
            users = {name: entry["CustomData"]["User"] for name, entry in document.items()}
            assert {name: entry["CustomData"]["User"] for name, entry in saved_protocols(service.root).items()} \
                == users
            for p in range(0, 80, 4):
                name = f"M{p}"
                document[name]["CustomData"]["User"] = users[name] = f"{name}-upsert{round_}"
                answer = client.call("protocol.upsert", {"name": name, "previousName": name,
                                                         "protocol": document[name]})
                assert answer["ok"], (name, answer)
            assert {name: entry["CustomData"]["User"] for name, entry in saved_protocols(service.root).items()} \
                == users
        client.close()
    finally:
        assert service.terminate() == 0
