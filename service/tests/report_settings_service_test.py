"""A protocol's report settings changed through the real korvane_service
without sending the rest of the protocol: what lands on disk, what a stale
copy gets, and what a restart reads back."""
import copy
import json
import os

from service_process import Service, free_port, wait_until

PASSWORD = "pw-first"


def items(tags, enabled=True):
    return [{"tag": tag, "enabled": enabled, "observation": f"watch {tag}"} for tag in tags]


def report_protocol():
    tags = [f"t{n}" for n in range(6)]
    configs = [{"reportName": f"r{n}", "frequency": "Daily", "pastDataDays": 30, "reportItems": items(tags, n % 2 == 0)}
               for n in range(4)]
    return {
        "Type": "SQL Database",
        "Id": "hist-id",
        # A database, which the SQL form requires; reports left off, which
        # with them on would require the language model's key as well.
        "CustomData": {"Ip": "127.0.0.1", "Port": free_port(), "Database": "history", "AiReportsEnabled": False,
                       "AiReportConfigs": configs, "AiReportActiveName": "r0",
                       "AiReportItems": configs[0]["reportItems"], "AiReportPastDataDays": 30},
        "Tags": [{"Name": tag, "CustomData": {"Unit": "bar", "Note": "é \"quoted\""}} for tag in tags],
    }


def other_protocol():
    # Of a kind that saves nothing when it connects (no database answers on
    # its closed port), so that no save of the service's own comes between.
    entry = report_protocol()
    entry["Id"] = "archive-id"
    entry["Tags"] = [{"Name": "flow"}]
    return entry


def saved_protocols(root):
    with open(os.path.join(root, "config", "configuration.json")) as f:
        return json.load(f)["protocols"]


def file_bytes(root):
    with open(os.path.join(root, "config", "configuration.json"), "rb") as f:
        return f.read()


def configuration_changed_to(client, revision):
    """Whether a configuration.changed event tells of that revision before
    the socket's time-out."""
    while True:
        frame = client.receive()
        if frame.get("event") == "configuration.changed" and frame.get("data", {}).get("revision") == revision:
            return True


def document(protocols):
    return {"schemaVersion": 1, "revision": 5, "savedAt": "2026-01-01T00:00:00.000Z", "protocols": protocols}


def connects_ended(client):
    """Whether every protocol's connect has ended, in its error (no database
    answers on their closed ports): the connects run beside the service, and
    from then on nothing but the test changes what it reads."""
    return wait_until(lambda: all(p["Status"] == 2 for p in client.call("protocols.list")["result"]["protocols"]),
                      30, 0.05)


def save(client, **params):
    return client.call("protocol.saveReportSettings", dict({"name": "hist"}, **params))


def test_a_report_settings_change_lands_alone_is_refused_when_stale_and_survives_a_restart(tmp_path):
    root = tmp_path / "root"
    service = Service(root, config=document({"hist": report_protocol(), "other": other_protocol()}))
    try:
        assert service.wait_listening()
        client = service.connect()
        assert connects_ended(client)
        watcher = service.connect()
        assert watcher.call("events.subscribe")["ok"]
        shown = client.call("configuration.get")["result"]
        opened, before = shown["revision"], shown["protocols"]

        new_items = items(["t1", "t5"])
        answer = save(client, baseRevision=opened,
                      settings={"AiReportActiveName": "r4", "AiReportPastDataDays": 7,
                                "AiReportEmailPassword": PASSWORD},
                      configs=[{"reportName": "r2", "frequency": "Weekly"},
                               {"reportName": "r4", "frequency": "Monthly", "reportItems": new_items}],
                      removed=["r1"])
        assert answer.get("ok"), answer
        changed = answer["result"]["revision"]
        assert changed == opened + 1
        # Other windows learn of it as of any change.
        assert configuration_changed_to(watcher, changed)

        # Only what the change names differs; the other configurations, the
        # tags and the other protocol read back exactly as before, from the
        # service and from its file.
        after = client.call("configuration.get")["result"]["protocols"]
        assert saved_protocols(root) == after
        expected = copy.deepcopy(before)
        custom = expected["hist"]["CustomData"]
        custom["AiReportActiveName"] = "r4"
        custom["AiReportPastDataDays"] = 7
        configs = custom["AiReportConfigs"]
        configs[2]["frequency"] = "Weekly"
        custom["AiReportConfigs"] = [configs[0], configs[2], configs[3],
                                     {"reportName": "r4", "frequency": "Monthly", "reportItems": new_items}]
        del custom["AiReportEmailPassword"]
        reference = after["hist"]["CustomData"].pop("AiReportEmailPassword")
        assert set(reference) == {"secretRef"}, reference
        assert after == expected
        assert PASSWORD.encode() not in file_bytes(root)

        # A copy read before that change is refused and changes nothing.
        on_disk = file_bytes(root)
        shown = client.call("configuration.get")["result"]
        stale = save(client, baseRevision=opened, settings={"AiReportActiveName": "r0"},
                     configs=[{"reportName": "r0", "frequency": "Custom"}])
        assert stale.get("error") == {"code": "revision_conflict",
                                      "message": "changed by someone else since you opened it"}, stale
        assert file_bytes(root) == on_disk
        assert client.call("configuration.get")["result"] == shown

        # A secret sent back masked keeps the stored one.
        kept = save(client, baseRevision=changed, settings={"AiReportEmailPassword": "********",
                                                            "AiReportPastDataDays": 9})
        assert kept.get("ok"), kept
        assert saved_protocols(root)["hist"]["CustomData"]["AiReportEmailPassword"] == reference
        final = client.call("configuration.get")["result"]
        client.close()
        watcher.close()
        assert service.terminate() == 0

        service = Service(root)
        assert service.wait_listening()
        client = service.connect()
        assert client.call("configuration.get")["result"] == final
        listed = {entry["Name"]: entry for entry in client.call("protocols.list")["result"]["protocols"]}
        restarted = listed["hist"]["CustomData"]
        assert restarted["AiReportPastDataDays"] == 9
        assert [config["reportName"] for config in restarted["AiReportConfigs"]] == ["r0", "r2", "r3", "r4"]
        assert restarted["AiReportEmailPassword"] == "********"
        client.close()
    finally:
        service.kill()


def test_changes_that_are_not_report_settings_are_refused_and_change_nothing(tmp_path):
    root = tmp_path / "root"
    service = Service(root, config=document({"hist": report_protocol(), "other": other_protocol()}))
    try:
        assert service.wait_listening()
        client = service.connect()
        on_disk = file_bytes(root)
        invalid = "invalid_request"
        cases = [
            ({"settings": {"Port": "1"}}, invalid, "'Port' is not a report setting"),
            ({"settings": {"AiReportConfigs": []}}, invalid, "'AiReportConfigs' is not a report setting"),
            ({"settings": []}, invalid, "params.settings must be an object"),
            ({"configs": [{"reportName": "r0"}, {"reportName": "r0"}]}, invalid,
             "params.configs must be report configurations with distinct names"),
            ({"configs": [{"frequency": "Daily"}]}, invalid,
             "params.configs must be report configurations with distinct names"),
            ({"configs": [{"reportName": "r0"}], "removed": ["r0"]}, invalid,
             "params.removed must be distinct names of other report configurations"),
            ({"removed": [""]}, invalid, "params.removed must be distinct names of other report configurations"),
            ({"removed": [f"r{n}" for n in range(1001)]}, invalid,
             "a change may name at most 1000 report configurations"),
            ({"name": "", "removed": ["r0"]}, invalid, "name is required"),
            ({"name": "gone", "removed": ["r0"]}, "rejected", "protocol 'gone' does not exist"),
            ({"removed": ["r0"], "baseRevision": -1}, invalid, "baseRevision is not a revision"),
        ]
        for params, code, message in cases:
            answer = save(client, **params)
            assert answer.get("error") == {"code": code, "message": message}, (params, answer)
        assert file_bytes(root) == on_disk
        client.close()
    finally:
        service.kill()


def test_the_first_save_after_each_start_keeps_the_installed_file_and_the_stored_secret(tmp_path):
    """An installer's file, readable by others, becomes the last-known-good
    copy as it was, owner-only; after a restart a secret sent back masked
    keeps its stored reference."""
    root = tmp_path / "root"
    active = os.path.join(root, "config", "configuration.json")
    lastgood = os.path.join(root, "state", "configuration.json.lastgood")
    service = Service(root, config=document({"hist": report_protocol()}))
    try:
        os.chmod(active, 0o644)
        installed = file_bytes(root)
        installed_inode = os.stat(active).st_ino
        assert service.wait_listening()
        client = service.connect()
        opened = client.call("configuration.get")["result"]["revision"]
        answer = save(client, baseRevision=opened,
                      settings={"AiReportPastDataDays": 7, "AiReportEmailPassword": PASSWORD})
        assert answer.get("ok"), answer
        with open(lastgood, "rb") as f:
            assert f.read() == installed
        assert os.stat(lastgood).st_ino == installed_inode
        assert os.stat(lastgood).st_mode & 0o777 == 0o600
        assert os.stat(active).st_mode & 0o777 == 0o600
        reference = saved_protocols(root)["hist"]["CustomData"]["AiReportEmailPassword"]
        assert set(reference) == {"secretRef"}, reference
        client.close()
        assert service.terminate() == 0

        service = Service(root)
        assert service.wait_listening()
        client = service.connect()
        revision = client.call("configuration.get")["result"]["revision"]
        before_restart_save = file_bytes(root)
        kept = save(client, baseRevision=revision, settings={"AiReportEmailPassword": "********",
                                                             "AiReportPastDataDays": 9})
        assert kept.get("ok"), kept
        custom = saved_protocols(root)["hist"]["CustomData"]
        assert custom["AiReportEmailPassword"] == reference
        assert custom["AiReportPastDataDays"] == 9
        with open(lastgood, "rb") as f:
            assert f.read() == before_restart_save
        listed = {entry["Name"]: entry for entry in client.call("protocols.list")["result"]["protocols"]}
        assert listed["hist"]["CustomData"]["AiReportEmailPassword"] == "********"
        client.close()
    finally:
        service.kill()


def test_a_listing_after_a_save_shows_the_settings_it_changed(tmp_path):
    """A save that changes settings alone leaves a protocol's state as it
    was; the listing right after it, before any restart, shows the new
    settings and not the text of the listing before."""
    root = tmp_path / "root"
    service = Service(root, config=document({"hist": report_protocol(), "other": other_protocol()}))
    try:
        assert service.wait_listening()
        client = service.connect()
        assert connects_ended(client)

        def listed():
            answer = client.call("protocols.list")
            assert answer.get("ok"), answer
            return {entry["Name"]: entry for entry in answer["result"]["protocols"]}

        def upsert_with(name, setting, value):
            protocol = client.call("configuration.get")["result"]["protocols"][name]
            protocol["CustomData"][setting] = value
            return client.call("protocol.upsert", {"name": name, "previousName": name, "protocol": protocol})

        cases = [
            ("hist", "AiReportPastDataDays", 7,
             lambda: save(client, settings={"AiReportPastDataDays": 7})),
            ("other", "Ip", "127.0.0.2", lambda: upsert_with("other", "Ip", "127.0.0.2")),
        ]
        for name, setting, value, change in cases:
            before = listed()[name]
            assert before["CustomData"][setting] != value
            answer = change()
            assert answer.get("ok"), (name, answer)
            after = listed()[name]
            assert after["Status"] == before["Status"], name
            assert after["CustomData"][setting] == value, (name, after["CustomData"])
        client.close()
    finally:
        service.kill()
