"""Applies of a large configuration, each cut by SIGKILL at a random moment:
after every restart the service holds the previous or the new document
whole, and every secret of it resolves to its own value."""
import json
import os
import random
import subprocess
import threading
import time

from service_process import FORM_CONFIGS, Frames, Service, free_port

KV_STORE = os.environ["KV_STORE"]
ROUNDS = 50


def document(generation, closed_port):
    """200 MQTT clients of 50 tags; the generation shows in every secret and tag."""
    tags = [{"Name": f"t{n}", "CustomData": {"Topic": f"g{generation}/t{n}"}} for n in range(50)]
    return {f"P{n}": {"Type": "MQTT", "Id": f"id-{n}",
                      "CustomData": {"Ip": "127.0.0.1", "Port": closed_port, "Pass": f"secret-{generation}-{n}"},
                      "Tags": tags}
            for n in range(200)}


def generation_on_disk(root):
    """The generation every secret and tag of the stored document agrees on."""
    lines = subprocess.run([KV_STORE, "--state-root", str(root), "--form-configs", FORM_CONFIGS, "load"],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    fields = dict(line.split("=", 1) for line in lines)
    assert fields["missing"] == "", fields["missing"]
    protocols = json.loads(fields["protocols"])
    assert sorted(protocols) == sorted(f"P{n}" for n in range(200)), sorted(protocols)[:5]
    seen = set()
    for name, entry in protocols.items():
        n = name[1:]
        generation = entry["CustomData"]["Pass"].split("-")[1]
        assert entry["CustomData"]["Pass"] == f"secret-{generation}-{n}", entry["CustomData"]
        seen.update(tag["CustomData"]["Topic"].split("/")[0][1:] for tag in entry["Tags"])
        seen.add(generation)
    assert len(seen) == 1, seen
    return int(seen.pop())


def test_an_apply_killed_at_any_moment_leaves_one_whole_document_with_its_secrets(tmp_path):
    closed_port = free_port()
    service = Service(tmp_path)
    assert service.wait_listening(timeout=120)
    client = Frames(service.endpoint, timeout=120)
    assert client.call("configuration.apply", {"protocols": document(0, closed_port)})["ok"]
    started = time.monotonic()
    assert client.call("configuration.apply", {"protocols": document(1, closed_port)})["ok"]
    apply_seconds = time.monotonic() - started
    client.close()
    current = 1
    outcomes = set()
    rng = random.Random(4021)
    try:
        for round_number in range(ROUNDS):
            wanted = current + 1
            client = Frames(service.endpoint, timeout=120)
            sender = threading.Thread(target=lambda: _ignore_loss(client, document(wanted, closed_port)))
            sender.start()
            if round_number % 5 == 4:
                # Every fifth kill comes after the answer, so that kills after
                # the save are certain however slow a busy machine makes it.
                sender.join()
            else:
                time.sleep(rng.uniform(0, apply_seconds * 1.5))
            service.kill()
            sender.join()
            client.close()

            found = generation_on_disk(tmp_path)
            assert found in (current, wanted), (round_number, found, current, wanted)
            outcomes.add(found == wanted)
            service = Service(tmp_path)
            assert service.wait_listening(timeout=120), service.read_stderr()[-2000:]
            reader = Frames(service.endpoint, timeout=120)
            answer = reader.call("configuration.get")
            reader.close()
            topics = {entry["Tags"][0]["CustomData"]["Topic"] for entry in answer["result"]["protocols"].values()}
            assert topics == {f"g{found}/t0"}, topics
            current = found
    finally:
        service.kill()
    # The kills fell both before and after the save at least once.
    assert outcomes == {True, False}, outcomes


def _ignore_loss(client, protocols):
    try:
        client.call("configuration.apply", {"protocols": protocols})
    except (ConnectionError, OSError):
        pass
