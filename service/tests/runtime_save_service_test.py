"""Saves the service starts by itself (a client reported "Connected") run off
its main thread against the real korvane_service, 80 MQTT clients of 400 tags
really connected to a real mosquitto: changes callers ask for meanwhile wait
for such a save to end, are answered after it and are on disk when answered."""
import json
import os
import signal
import time

from apply_service_test import mqtt_document
from mosquitto_peer import Broker, broker  # noqa: F401 (a fixture)
from service_process import Frames, Service, free_port


def saved_protocols(root):
    with open(os.path.join(root, "config", "configuration.json"), "rb") as f:
        return json.load(f)["protocols"]


def users_of(protocols):
    return {name: entry["CustomData"]["User"] for name, entry in protocols.items()}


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
    # although it had been made.
    document = mqtt_document(1, broker.port, 80, 400)
    service = Service(tmp_path)
    try:
        assert service.wait_listening(timeout=60)
        client = Frames(service.endpoint, timeout=300)
        answer = client.call("configuration.apply", {"protocols": document})
        assert answer["ok"] and answer["result"]["outcome"] == "applied", answer
        for round_ in range(4):
            document = renamed_users(document, f"apply{round_}")
            answer = client.call("configuration.apply", {"protocols": document})
            assert answer["ok"] and answer["result"]["outcome"] == "applied", answer
            users = users_of(document)
            assert users_of(saved_protocols(service.root)) == users
            for p in range(0, 80, 4):
                name = f"M{p}"
                document[name]["CustomData"]["User"] = users[name] = f"{name}-upsert{round_}"
                answer = client.call("protocol.upsert", {"name": name, "previousName": name,
                                                         "protocol": document[name]})
                assert answer["ok"], (name, answer)
            assert users_of(saved_protocols(service.root)) == users
        client.close()
    finally:
        assert service.terminate() == 0


def test_a_stop_during_a_save_the_service_started_by_itself_waits_for_it_and_keeps_every_change(tmp_path):
    # SIGTERM right after the last answer lands while clients connect anew
    # and the service saves by itself: the stop ran inside that save's wait
    # and closed the protocols under it, and the service crashed (SIGSEGV
    # or SIGABRT in one stop of two to six). A broker of its own for each
    # stop: a client meeting the session it had on a broker before connects
    # at another pace.
    failures = []
    for attempt in range(8):
        root = tmp_path / f"stop{attempt}"
        root.mkdir()
        peer = Broker(root)
        service = Service(root)
        try:
            assert service.wait_listening(timeout=60)
            client = Frames(service.endpoint, timeout=300)
            document = mqtt_document(1, peer.port, 80, 400)
            answer = client.call("configuration.apply", {"protocols": document})
            assert answer["ok"] and answer["result"]["outcome"] == "applied", answer
            time.sleep(1)
            for p in range(0, 80, 8):
                name = f"M{p}"
                document[name]["CustomData"]["User"] = f"{name}-stop{attempt}"
                answer = client.call("protocol.upsert", {"name": name, "previousName": name,
                                                         "protocol": document[name]})
                assert answer["ok"], (name, answer)
            time.sleep(0.002 * (attempt % 3))
            service.process.send_signal(signal.SIGTERM)
            status = service.exit_status(120)
            if status != 0 or users_of(saved_protocols(service.root)) != users_of(document):
                failures.append((attempt, status))
            client.close()
        finally:
            service.kill()
            peer.stop()
    assert not failures, failures


def test_a_listing_asked_for_during_a_change_carries_the_revision_that_holds_it(tmp_path):
    # A change is made in memory, then saved, and only then has its
    # revision. A listing answered in between carried the change under the
    # revision before it: a window that saved from that copy was refused,
    # "changed by someone else since you opened it", although nobody else
    # had changed anything. Each round sends an upsert on one connection and,
    # a few milliseconds later, a listing on another, while the save of 40
    # clients of 400 tags takes its time.
    document = mqtt_document(1, free_port(), 40, 400)
    service = Service(tmp_path)
    try:
        assert service.wait_listening(timeout=60)
        writer = Frames(service.endpoint, timeout=120)
        reader = Frames(service.endpoint, timeout=120)
        answer = writer.call("configuration.apply", {"protocols": document})
        assert answer["ok"], answer
        revision = answer["result"]["revision"]
        listings_with_the_change = 0
        for round_ in range(30):
            entry = document["M0"]
            entry["Tags"].append({"Name": f"added {round_}", "CustomData": {"Variable": f"plant/added/{round_}"}})
            writer.send({"v": 1, "id": f"u{round_}", "method": "protocol.upsert",
                         "params": {"name": "M0", "previousName": "M0", "protocol": entry,
                                    "baseRevision": revision}})
            time.sleep((round_ % 10) * 0.004)
            listing = reader.call("protocols.list")["result"]
            changed = writer.receive()
            assert changed["ok"], changed
            revision = changed["result"]["revision"]
            listed = next(p for p in listing["protocols"] if p["Name"] == "M0")
            if not any(tag["Name"] == f"added {round_}" for tag in listed["Tags"]):
                continue
            listings_with_the_change += 1
            assert listing["revision"] >= revision, (round_, listing["revision"], revision)
            # Saved from the copy the listing gave, as a window does.
            again = writer.call("protocol.upsert", {"name": "M0", "previousName": "M0", "protocol": entry,
                                                    "baseRevision": listing["revision"]})
            assert again["ok"], (round_, again)
            revision = again["result"]["revision"]
        assert listings_with_the_change > 0
        writer.close()
        reader.close()
    finally:
        assert service.terminate() == 0
