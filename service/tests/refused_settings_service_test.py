"""Protocol settings the real korvane_service refuses by the rules of the
window's forms, from every way a client changes protocols, and a stored
file that already holds such a value."""
import json
import os

from service_process import Service, free_port, listens, wait_until

# The table the window's form test reads as well.
TABLE = json.load(open(os.path.join(os.path.dirname(__file__), "..", "..", "runtime", "tests", "data",
                                    "refused_form_settings.json")))


def document(protocols):
    return {"schemaVersion": 1, "revision": 3, "savedAt": "2026-01-01T00:00:00.000Z", "protocols": protocols}


def modbus_server(port, ident):
    return {"Type": "Modbus TCP Server", "Id": ident, "CustomData": {"Ip": "127.0.0.1", "Port": port}, "Tags": []}


def file_bytes(root):
    with open(os.path.join(root, "config", "configuration.json"), "rb") as f:
        return f.read()


def given_ways(row):
    """The entries that give the row's value: under "CustomData", under
    "ConnectionData", and for an emptied field also left out."""
    base = TABLE["types"][row["type"]]
    entry = {"Type": row["type"], "Id": "bad-id", "Tags": []}
    ways = {"CustomData": dict(entry, CustomData=dict(base, **{row["key"]: row["value"]})),
            "ConnectionData": dict(entry, CustomData=dict(base), ConnectionData={row["key"]: row["value"]})}
    if row["value"] == "":
        ways["left out"] = dict(entry, CustomData={k: v for k, v in base.items() if k != row["key"]})
    return ways


def test_every_way_of_changing_protocols_refuses_what_the_form_refuses_and_changes_nothing(tmp_path):
    kept = modbus_server(free_port(), "kept-id")
    service = Service(tmp_path, config=document({"Kept": kept}))
    try:
        assert service.wait_listening()
        client = service.connect()
        before = file_bytes(tmp_path)
        revision = client.call("health")["result"]["configurationRevision"]
        types = set()
        for row in TABLE["rows"]:
            types.add(row["type"])
            message = f"setting '{row['key']}' of protocol 'Bad' is refused: {row['rule']}"
            for how, bad in given_ways(row).items():
                answers = {
                    "apply": client.call("configuration.apply", {"protocols": {"Kept": kept, "Bad": bad}}),
                    "import": client.call("protocols.import", {"protocols": {"Bad": bad}}),
                    "upsert": client.call("protocol.upsert", {"name": "Bad", "protocol": bad}),
                    "upsert over": client.call("protocol.upsert", {"name": "Bad", "previousName": "Kept",
                                                                   "protocol": bad}),
                }
                for path, answer in answers.items():
                    assert answer["ok"] is False, (path, how, row, answer)
                    assert answer["error"]["message"] == message, (path, how, row, answer)
            assert file_bytes(tmp_path) == before, row
        assert types == set(TABLE["types"]), "a protocol type's form has no row"
        for member in ("CustomData", "ConnectionData"):
            bad = dict(kept, **{member: "not an object"})
            answer = client.call("protocol.upsert", {"name": "Kept", "previousName": "Kept", "protocol": bad})
            assert answer["error"]["message"] == f"'{member}' of protocol 'Kept' must be an object", answer
        assert file_bytes(tmp_path) == before
        assert client.call("health")["result"]["configurationRevision"] == revision
        # A field the schema gives a default may be left out, as before.
        fine = {"Type": "Modbus TCP Server", "CustomData": {"Port": free_port()}, "Tags": []}
        assert client.call("protocols.import", {"protocols": {"Defaults": fine}})["ok"]
    finally:
        assert service.terminate() == 0


def test_a_stored_file_with_a_refused_port_loads_and_that_protocol_stays_stopped_in_error(tmp_path):
    config = document({"Bad": modbus_server(70000, "bad-id"), "Good": modbus_server(free_port(), "good-id")})
    service = Service(tmp_path, config=config)
    try:
        assert service.wait_listening()
        client = service.connect()
        reason = "setting 'Port' of protocol 'Bad' is refused: Enter a whole number from 1 to 65535."
        listed = {p["Name"]: p for p in client.call("protocols.list")["result"]["protocols"]}
        assert listed["Bad"]["Status"] == 2 and listed["Bad"]["Error"] == reason, listed["Bad"]
        assert "Error" not in listed["Good"]
        assert wait_until(lambda: client.call("health")["result"]["connected"] == 1), client.call("health")
        health = client.call("health")["result"]
        assert (health["error"], health["disconnected"], health["connected"]) == (1, 0, 1), health
        refused = client.call("protocol.setConnected", {"name": "Bad", "connected": True})
        assert refused["ok"] is False and refused["error"]["message"] == reason, refused
        # The file's protocols as they run, applied by a client, are refused
        # for that setting like any other client's, and nothing changes.
        stored = file_bytes(tmp_path)
        for _ in range(2):
            again = client.call("configuration.apply", {"protocols": config["protocols"]})
            assert again["ok"] is False and again["error"]["message"] == reason, again
        assert file_bytes(tmp_path) == stored
        # A change that passes takes its place, and it runs like any other.
        mended = client.call("protocol.upsert", {"name": "Bad", "previousName": "Bad",
                                                 "protocol": modbus_server(free_port(), "bad-id")})
        assert mended["ok"], mended
        assert client.call("health")["result"]["error"] == 0
        assert client.call("protocol.setConnected", {"name": "Bad", "connected": True})["ok"]
    finally:
        assert service.terminate() == 0


def test_a_padded_or_signed_number_is_a_number_to_the_service_as_to_the_form(tmp_path):
    # The form reads " 1502" and "+1502" as 1502, and so does every driver:
    # a server given either listens on its port.
    padded, signed = free_port(), free_port()
    service = Service(tmp_path, config=document({}))
    try:
        assert service.wait_listening()
        client = service.connect()
        protocols = {"Padded": modbus_server(f" {padded} ", "padded-id"),
                     "Signed": modbus_server(f"+{signed}", "signed-id")}
        applied = client.call("configuration.apply", {"protocols": protocols})
        assert applied["ok"], applied
        assert wait_until(lambda: listens(padded) and listens(signed), 20, 0.1)
        listed = {p["Name"]: p for p in client.call("protocols.list")["result"]["protocols"]}
        assert all("Error" not in p for p in listed.values()), listed
    finally:
        assert service.terminate() == 0


def test_a_stored_port_of_null_or_a_list_keeps_its_protocol_stopped_with_the_reason(tmp_path):
    config = document({"Null": modbus_server(None, "null-id"), "List": modbus_server([free_port()], "list-id")})
    service = Service(tmp_path, config=config)
    try:
        assert service.wait_listening()
        client = service.connect()
        listed = {p["Name"]: p for p in client.call("protocols.list")["result"]["protocols"]}
        for name in ("Null", "List"):
            reason = f"setting 'Port' of protocol '{name}' is refused: Enter a whole number from 1 to 65535."
            assert listed[name]["Status"] == 2 and listed[name]["Error"] == reason, listed[name]
    finally:
        assert service.terminate() == 0
