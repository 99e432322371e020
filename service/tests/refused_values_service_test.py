"""Values the real korvane_service refuses from a client, and secrets it
never shows: numbers given for secrets, report settings the runner could
not read, and a protocol named twice in one request."""
import json
import os
import shutil
import struct

import pytest

from service_process import NOBODY, ForeignPeer, Service, free_port, root_with_access

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="a reader of another uid needs root")

# Each secret field of each protocol type that has one, given as a number.
NUMERIC_SECRETS = {
    "Broker": ("MQTT", {"Pass": 987654321}),
    "History": ("SQL Database", {"Pass": 987654322, "AiApiKey": 777666555, "AiReportEmailPassword": 123123123}),
    "Plc": ("OPC UA Client", {"Pass": 987654323}),
    "Api": ("REST API Client", {"Pass": 987654324}),
}
NUMBERS = [str(number) for _, secrets in NUMERIC_SECRETS.values() for number in secrets.values()]

# Reads the configuration and the listing as a read-role caller and prints both.
READ_BOTH = r"""
import json, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(20)
s.connect(sys.argv[1])
def exactly(n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data
for i, method in enumerate(["configuration.get", "protocols.list"]):
    body = json.dumps({"v": 1, "id": str(i), "method": method, "params": {}}).encode()
    s.sendall(struct.pack(">I", len(body)) + body)
    print(exactly(struct.unpack(">I", exactly(4))[0]).decode(), flush=True)
"""


def entry(kind, settings, ident):
    base = {"Ip": "127.0.0.1", "Port": free_port()}
    if kind == "SQL Database":
        # Its form requires a database, which has no default.
        base["Database"] = "history"
    return {"Type": kind, "Id": ident, "CustomData": dict(base, **settings), "Tags": []}


def document(protocols):
    return {"schemaVersion": 1, "revision": 3, "savedAt": "2026-01-01T00:00:00.000Z", "protocols": protocols}


def file_text(root):
    with open(os.path.join(root, "config", "configuration.json")) as f:
        return f.read()


def report_protocol():
    return entry("SQL Database", {"AiReportConfigs": [{"reportName": "r0", "reportItems": []}],
                                  "AiReportActiveName": "r0", "AiReportPastDataDays": 30}, "hist-id")


@pytest.fixture
def shared_root():
    # The socket lies in the root, which a reader running as nobody must reach.
    root = root_with_access("korvane-refused-", {"readUids": [NOBODY]})
    yield root
    shutil.rmtree(root, ignore_errors=True)


@needs_root
def test_numeric_secrets_are_refused_and_those_of_an_older_file_are_never_shown_nor_kept_in_the_clear(shared_root):
    protocols = {name: entry(kind, secrets, f"{name.lower()}-id") for name, (kind, secrets) in NUMERIC_SECRETS.items()}
    service = Service(shared_root, config=document(protocols))
    try:
        assert service.wait_listening()
        # A file written by hand or by an older version: what it holds runs,
        # and a reader sees neither number.
        with ForeignPeer(READ_BOTH, service.endpoint) as reader:
            shown = [reader.readline(), reader.readline()]
        for answer in shown:
            assert json.loads(answer)["ok"], answer
            for number in NUMBERS:
                assert number not in answer
        listing = {p["Name"]: p for p in json.loads(shown[1])["result"]["protocols"]}
        assert listing["History"]["CustomData"]["AiApiKey"] == "********"

        client = service.connect()
        before = file_text(shared_root)
        revision = client.call("configuration.get")["result"]["revision"]
        as_text = {name: entry(kind, {key: "text" for key in secrets}, f"{name.lower()}-id")
                   for name, (kind, secrets) in NUMERIC_SECRETS.items()}
        for name, (kind, secrets) in NUMERIC_SECRETS.items():
            for key in secrets:
                message = f"secret '{key}' of protocol '{name}' must be text"
                bad = entry(kind, {key: 5}, f"{name.lower()}-id")
                applied = client.call("configuration.apply", {"protocols": dict(as_text, **{name: bad})})
                upserted = client.call("protocol.upsert", {"name": name, "previousName": name, "protocol": bad})
                imported = client.call("protocols.import", {"protocols": {name: bad}})
                for answer in (applied, upserted, imported):
                    assert answer["ok"] is False and answer["error"]["message"] == message, answer
        for value in (123123123, True, None, [1], {"x": 1}):
            answer = client.call("protocol.saveReportSettings",
                                 {"name": "History", "settings": {"AiReportEmailPassword": value}})
            assert answer["ok"] is False, answer
            assert answer["error"]["message"] == "secret 'AiReportEmailPassword' of protocol 'History' must be text"
        assert file_text(shared_root) == before
        assert client.call("configuration.get")["result"]["revision"] == revision

        # The next save takes every secret of the file out of the clear.
        kept = client.call("protocols.list")["result"]["protocols"]
        broker = next(p for p in kept if p["Name"] == "Broker")
        edited = {"Type": "MQTT", "Id": "broker-id", "CustomData": dict(broker["CustomData"], Ip="127.0.0.2"), "Tags": []}
        answer = client.call("protocol.upsert", {"name": "Broker", "previousName": "Broker", "protocol": edited})
        assert answer["ok"], answer
        saved = file_text(shared_root)
        for number in NUMBERS:
            assert number not in saved
        stored = json.loads(saved)["protocols"]
        for name, (_, secrets) in NUMERIC_SECRETS.items():
            for key in secrets:
                assert "secretRef" in stored[name]["CustomData"][key], (name, key)
    finally:
        assert service.terminate() == 0


# A secret of every JSON type that is not text, each with a mark that must
# never be seen again.
NOT_TEXT_SECRETS = [987650001, True, None, ["list-secret-2"], {"pw": "object-secret-3"}, [], {}]


def test_secrets_that_are_not_text_are_refused_under_either_member_and_never_kept_or_shown(tmp_path):
    kept = entry("MQTT", {"Pass": "kept-secret-4"}, "m-id")
    service = Service(tmp_path, config=document({"M": kept}))
    try:
        assert service.wait_listening()
        client = service.connect()
        before = file_text(tmp_path)
        for member in ("CustomData", "ConnectionData"):
            for value in NOT_TEXT_SECRETS:
                bad = {"Type": "MQTT", "Id": "m-id", "CustomData": {"Ip": "127.0.0.1"}, "Tags": []}
                bad.setdefault(member, {})["Pass"] = value
                answers = {
                    "upsert": client.call("protocol.upsert", {"name": "M", "previousName": "M", "protocol": bad}),
                    "upsert new": client.call("protocol.upsert", {"name": "N", "protocol": bad}),
                    "import": client.call("protocols.import", {"protocols": {"N": bad}}),
                }
                for how, answer in answers.items():
                    assert answer["ok"] is False, (member, value, how, answer)
                    assert answer["error"]["message"] in ("secret 'Pass' of protocol 'M' must be text",
                                                          "secret 'Pass' of protocol 'N' must be text",
                                                          "setting 'Pass' of protocol 'M' is refused: "
                                                          "Enter a single value, not a list or an object.",
                                                          "setting 'Pass' of protocol 'N' is refused: "
                                                          "Enter a single value, not a list or an object."), answer
                assert file_text(tmp_path) == before, (member, value)
                shown = json.dumps([client.call("configuration.get"), client.call("protocols.list")])
                assert "secret-" not in shown and "987650001" not in shown, shown
        # Text under "ConnectionData" is a secret as it is under "CustomData".
        text = {"Type": "MQTT", "Id": "m-id", "CustomData": {"Ip": "127.0.0.1"},
                "ConnectionData": {"Pass": "text-secret-5"}, "Tags": []}
        assert client.call("protocol.upsert", {"name": "M", "previousName": "M", "protocol": text})["ok"]
        assert "text-secret-5" not in file_text(tmp_path)
        listed = client.call("protocols.list")["result"]["protocols"][0]
        assert listed["CustomData"]["Pass"] == "********", listed
    finally:
        assert service.terminate() == 0


def test_a_hand_edited_secret_that_is_a_list_or_an_object_is_masked_and_leaves_the_clear_at_the_next_save(tmp_path):
    config = document({"M": entry("MQTT", {"Pass": ["list-secret-6"]}, "m-id"),
                       "H": entry("SQL Database", {"Database": "d", "AiApiKey": {"k": "object-secret-7"}}, "h-id")})
    service = Service(tmp_path, config=config)
    try:
        assert service.wait_listening()
        client = service.connect()
        shown = json.dumps([client.call("configuration.get"), client.call("protocols.list")])
        assert "secret-6" not in shown and "secret-7" not in shown, shown
        listing = {p["Name"]: p for p in client.call("protocols.list")["result"]["protocols"]}
        assert listing["M"]["CustomData"]["Pass"] == "********"
        assert listing["M"]["Status"] == 2, listing["M"]
        # Any save writes every secret of the live set as a reference.
        added = entry("Modbus TCP Server", {}, "s-id")
        assert client.call("protocols.import", {"protocols": {"S": added}})["ok"]
        saved = file_text(tmp_path)
        assert "secret-6" not in saved and "secret-7" not in saved, saved
        stored = json.loads(saved)["protocols"]
        assert "secretRef" in stored["M"]["CustomData"]["Pass"]
        assert "secretRef" in stored["H"]["CustomData"]["AiApiKey"]
    finally:
        assert service.terminate() == 0


# Values the report runner could not read, each with the end of its refusal.
BAD_REPORT_SETTINGS = [
    ("AiReportPastDataDays", "abc", "must be a whole number from 1 to 365"),
    ("AiReportPastDataDays", -5, "must be a whole number from 1 to 365"),
    ("AiReportPastDataDays", 1e308, "must be a whole number from 1 to 365"),
    ("AiReportPastDataDays", 2.5, "must be a whole number from 1 to 365"),
    ("AiReportPastDataDays", 0, "must be a whole number from 1 to 365"),
    ("AiReportPastDataDays", 366, "must be a whole number from 1 to 365"),
    ("AiReportBogus", 1, "is not one the report runner reads"),
    ("AiReportsEnabled", "yes", "must be true or false"),
    ("AiReportActiveName", 12, "must be text"),
    ("AiReportActiveName", {}, "must be text"),
    ("AiReportActiveName", None, "must be text"),
    ("AiReportItems", "notalist", "must be a list of items"),
    ("AiReportItems", [{"tag": 3}], "must be a list of items"),
    ("AiReportItems", [{"tag": "t", "enabled": "yes"}], "must be a list of items"),
    ("AiReportTags", ["t", 1], "must be a list of tag names"),
    ("AiReportFrequency", "Hourly", "must be Daily, Weekly, Monthly or Custom"),
    ("AiReportEmailSmtpPort", 70000, "must be a whole number from 1 to 65535"),
    ("AiReportEmailSmtpPort", 0, "must be a whole number from 1 to 65535"),
    ("AiReportEmailSmtpPort", 65536, "must be a whole number from 1 to 65535"),
    ("AiReportConfigs", [{"reportName": "a"}, {"reportName": "a"}], "names the report configuration 'a' more than once"),
    ("AiReportConfigs", [{"reportName": " "}], "must be a list of report configurations, each with a name"),
    ("AiReportConfigs", [{"reportName": "a", "reportItems": "x"}],
     "gives the report configuration 'a' items that are not a list of items"),
    ("AiReportConfigs", [{"reportName": "a", "frequency": 7}],
     "gives the report configuration 'a' a 'frequency' that must be Daily, Weekly, Monthly or Custom"),
    ("AiReportConfigs", [{"reportName": "a", "pastDataDays": "x"}],
     "gives the report configuration 'a' a 'pastDataDays' that must be a whole number from 1 to 365"),
    ("AiReportConfigs", [{"reportName": "a", "pastDataDays": 366}],
     "gives the report configuration 'a' a 'pastDataDays' that must be a whole number from 1 to 365"),
    ("AiReportConfigs", [{"reportName": "a", "smtpPort": 65536}],
     "gives the report configuration 'a' a 'smtpPort' that must be a whole number from 1 to 65535"),
    ("AiReportConfigs", [{"reportName": "a", "frequency": "Custom", "customDays": 0}],
     "gives the report configuration 'a' a 'customDays' that must be a whole number from 1 to"),
    ("AiReportConfigs", [{"reportName": "a", "isolationForestEnabled": "yes"}],
     "gives the report configuration 'a' a 'isolationForestEnabled' that must be true or false"),
]


def test_report_settings_the_runner_cannot_read_are_refused_by_a_protocols_change_and_nothing_is_saved(tmp_path):
    service = Service(tmp_path, config=document({"hist": report_protocol()}))
    try:
        assert service.wait_listening()
        client = service.connect()
        before = file_text(tmp_path)
        for key, value, reason in BAD_REPORT_SETTINGS:
            message = f"report setting '{key}' of protocol 'hist' {reason}"
            bad = report_protocol()
            bad["CustomData"][key] = value
            # The same settings under the member older versions wrote.
            legacy = report_protocol()
            legacy["ConnectionData"] = {key: value}
            answers = {
                "save": client.call("protocol.saveReportSettings", {"name": "hist", "settings": {key: value}}),
                "upsert": client.call("protocol.upsert", {"name": "hist", "previousName": "hist", "protocol": bad}),
                "upsert under ConnectionData": client.call(
                    "protocol.upsert", {"name": "hist", "previousName": "hist", "protocol": legacy}),
                "apply": client.call("configuration.apply", {"protocols": {"hist": bad}}),
                "apply under ConnectionData": client.call("configuration.apply", {"protocols": {"hist": legacy}}),
                "import": client.call("protocols.import", {"protocols": {"hist": bad}}),
                "import new": client.call("protocols.import", {"protocols": {"new": dict(bad, Id="new-id")}}),
            }
            if key == "AiReportConfigs":
                # A change of configurations travels as one, and a change
                # that names one twice is no change at all.
                answers["save"] = client.call("protocol.saveReportSettings",
                                              {"name": "hist", "configs": value, "removed": ["r0"]})
            for how, answer in answers.items():
                assert answer["ok"] is False, (how, key, value, answer)
                if not (how == "save" and key == "AiReportConfigs"):
                    named = message.replace("'hist'", "'new'") if how == "import new" else message
                    assert answer["error"]["message"].startswith(named), (how, answer)
            assert file_text(tmp_path) == before, (key, value)
        # A custom frequency needs a day at least; the others store any days.
        custom = client.call("protocol.saveReportSettings",
                             {"name": "hist", "settings": {"AiReportFrequency": "Custom", "AiReportCustomDays": 0}})
        assert custom["error"]["message"].startswith("report setting 'AiReportCustomDays' of protocol 'hist'"), custom
        good = client.call("protocol.saveReportSettings",
                           {"name": "hist", "settings": {"AiReportPastDataDays": 365, "AiReportFrequency": "Weekly",
                                                         "AiReportCustomDays": 0, "AiReportsEnabled": True}})
        assert good["ok"], good
        # The ends of each range are taken, in the flat keys and in a configuration.
        for days, port in ((1, 1), (365, 65535)):
            ends = client.call("protocol.saveReportSettings", {
                "name": "hist", "settings": {"AiReportPastDataDays": days, "AiReportEmailSmtpPort": port},
                "configs": [{"reportName": "r0", "pastDataDays": days, "smtpPort": port}]})
            assert ends["ok"], (days, port, ends)
        # Report settings on a protocol that runs no reports, and a revision
        # the configuration has not reached.
        revision = client.call("health")["result"]["configurationRevision"]
        other = entry("Modbus TCP Server", {"AiReportPastDataDays": 30}, "other-id")
        hist = client.call("configuration.get")["result"]["protocols"]["hist"]
        for misplaced in (client.call("protocol.upsert", {"name": "other", "protocol": other}),
                          client.call("protocols.import", {"protocols": {"other": other}}),
                          client.call("configuration.apply", {"protocols": {"hist": hist, "other": other}})):
            assert misplaced["error"]["message"] == ("report setting 'AiReportPastDataDays' of protocol 'other' is "
                                                     "refused: only an SQL Database protocol runs reports"), misplaced
        ahead = client.call("protocol.upsert", {"name": "hist", "previousName": "hist", "protocol": report_protocol(),
                                                "baseRevision": revision + 1})
        assert ahead["error"]["code"] == "revision_conflict", ahead
        assert client.call("protocol.upsert", {"name": "hist", "previousName": "hist", "protocol": report_protocol(),
                                               "baseRevision": revision})["ok"]
    finally:
        assert service.terminate() == 0


def raw_call(client, text):
    body = text.encode()
    client.sock.sendall(struct.pack(">I", len(body)) + body)
    return client.receive()


def test_a_protocol_named_twice_in_a_raw_request_is_refused(tmp_path):
    service = Service(tmp_path, config=document({"Tank": report_protocol()}))
    try:
        assert service.wait_listening()
        client = service.connect()
        before = client.call("configuration.get")["result"]
        one = json.dumps(entry("Modbus TCP Server", {}, "a-1"))
        two = json.dumps(entry("Modbus TCP Server", {}, "a-2"))
        for method in ("configuration.apply", "protocols.import"):
            for name in ("A", "\u00e9"):
                escaped = json.dumps(name)
                # The second spelled with an escape: the parser reads one name.
                second = '"\\u00e9"' if name == "\u00e9" else escaped
                text = (f'{{"v": 1, "id": "x", "method": "{method}", '
                        f'"params": {{"protocols": {{{escaped}: {one}, {second}: {two}}}}}}}')
                answer = raw_call(client, text)
                assert answer["ok"] is False, answer
                assert answer["error"]["message"] == f"protocol '{name}' is named more than once", answer
        # A name repeated inside a protocol, not among them, is the entry's own.
        inner = (f'{{"v": 1, "id": "y", "method": "protocols.import", '
                 f'"params": {{"protocols": {{"B": {{"Type": "Modbus TCP Server", "Id": "b", "Id": "b2", '
                 f'"CustomData": {{"Ip": "127.0.0.1", "Port": {free_port()}}}, "Tags": []}}}}}}}}')
        assert raw_call(client, inner)["ok"]
        assert client.call("configuration.get")["result"]["protocols"].keys() == {"Tank", "B"}
        assert before["revision"] < client.call("configuration.get")["result"]["revision"]
    finally:
        assert service.terminate() == 0


def linked(kind, destination, ident):
    protocol = entry(kind, {}, ident)
    protocol["Tags"] = [{"Name": "t", "Links": [{"DestinationProtocol": destination, "DestinationTag": "u"}]}]
    return protocol


def test_a_link_to_a_protocol_the_configuration_would_not_hold_is_refused_and_nothing_changes(tmp_path):
    kept = entry("Modbus TCP Server", {}, "kept-id")
    service = Service(tmp_path, config=document({"Kept": kept}))
    try:
        assert service.wait_listening()
        client = service.connect()
        before = file_text(tmp_path)
        message = ("the link of tag 't' of protocol 'A' to tag 'u' of protocol 'Gone' is refused: "
                   "there is no protocol 'Gone'")
        dangling = linked("Modbus TCP Server", "Gone", "a-id")
        for answer in (client.call("configuration.apply", {"protocols": {"Kept": kept, "A": dangling}}),
                       client.call("protocols.import", {"protocols": {"A": dangling}})):
            assert answer["ok"] is False and answer["error"]["message"] == message, answer
        # An apply that leaves out the protocol a kept link leads to.
        to_kept = linked("Modbus TCP Server", "Kept", "a-id")
        assert client.call("protocols.import", {"protocols": {"A": to_kept}})["ok"]
        before = file_text(tmp_path)
        dropped = client.call("configuration.apply", {"protocols": {"A": to_kept}})
        assert dropped["error"]["message"] == ("the link of tag 't' of protocol 'A' to tag 'u' of protocol 'Kept' is "
                                               "refused: there is no protocol 'Kept'"), dropped
        assert file_text(tmp_path) == before
        # A link to a protocol the same change brings is taken.
        together = client.call("configuration.apply", {"protocols": {"Kept": kept, "A": to_kept,
                                                                     "B": linked("Modbus TCP Server", "A", "b-id")}})
        assert together["ok"], together
    finally:
        assert service.terminate() == 0
