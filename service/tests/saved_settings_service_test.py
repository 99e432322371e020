"""What the real korvane_service saved it runs again after a restart: every
protocol type with every secret and every report setting filled in, the SQL
one storing history in a real PostgreSQL; what configuration.get gives back
applies again as unchanged; and a stored file whose report settings the
service would refuse from a client still stores history, its report held
back with the reason shown."""
import glob
import json
import os
import subprocess

import pytest

from service_process import Service, free_port, wait_until

SQL_SERVER = os.environ.get("KV_SQL_SERVER")
CLI = os.environ.get("KORVANE_CLI")
CONNECTED = 1
TOPIC = "plant/level"


class Database:
    """A real PostgreSQL server with one database the test user owns."""

    USER, PASSWORD = "korvane_test", "kv-test-Pw"

    def __init__(self):
        self.process = subprocess.Popen([SQL_SERVER, "PostgreSQL"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        assert line.startswith("port "), "PostgreSQL did not start"
        self.port = int(line.split()[1])
        self.name = self._command("database").split()[1]

    def _command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stored_values(self):
        """How many values the tag tables hold, all of them together."""
        self.process.stdin.write(
            f"run {self.name} SELECT coalesce(sum((xpath('/row/c/text()', query_to_xml("
            "'select count(*) as c from ' || quote_ident(table_name), false, true, '')))[1]::text::int), 0) "
            "FROM information_schema.tables WHERE table_schema = 'public' AND table_name <> 'tag_metadata'\n")
        self.process.stdin.flush()
        lines = []
        while (line := self.process.stdout.readline().strip()) != "end":
            lines.append(line)
        return int(lines[0]) if lines and lines[0].isdigit() else 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.stdin.close()
        self.process.wait(60)


def closed_port():
    """A loopback port nothing listens on: a peer that refuses."""
    return free_port()


def document(protocols):
    return {"schemaVersion": 1, "revision": 1, "savedAt": "2026-01-01T00:00:00.000Z", "protocols": protocols}


def report_settings():
    """Every report setting the window writes, each filled in."""
    items = [{"tag": "level", "enabled": True, "observation": "tank level", "displayName": "Level", "unit": "m"}]
    config = {"reportName": "daily", "reportItems": items, "frequency": "Custom", "customDays": 2,
              "pastDataDays": 30, "email": "sender@example.com", "recipientEmails": "ops@example.com",
              "isolationForestEnabled": True, "smtpHost": "127.0.0.1", "smtpPort": closed_port(),
              "promptExtra": "be brief", "emailMessageExtra": "regards", "reportLanguage": "English"}
    return {"AiReportsEnabled": True, "AiApiKey": "sk-report-secret-1", "AiApiUrl": "https://127.0.0.1:1/v1",
            "AiApiUseCustomModel": True, "AiApiModelName": "model-a",
            "AiReportConfigs": [config], "AiReportActiveName": "daily", "AiReportItems": items,
            "AiReportTags": ["level"], "AiReportFrequency": "Custom", "AiReportCustomDays": 2,
            "AiReportCustomSeconds": 172800, "AiReportPastDataDays": 30, "AiReportEmail": "sender@example.com",
            "AiReportEmailPassword": "mail-secret-2", "AiReportEmailSmtpHost": "127.0.0.1",
            "AiReportEmailSmtpPort": config["smtpPort"], "AiReportEmailSmtp": f"127.0.0.1:{config['smtpPort']}",
            "AiReportRecipientEmails": "ops@example.com", "AiReportIsolationForestEnabled": True,
            "AiReportPromptExtra": "be brief", "AiReportEmailMessageExtra": "regards", "AiReportLanguage": "English"}


def history(database, extra=None):
    settings = {"DbType": "PostgreSQL", "Ip": "127.0.0.1", "Port": database.port, "Database": database.name,
                "User": Database.USER, "Pass": Database.PASSWORD, "Timeout": 5000}
    settings.update(extra if extra is not None else report_settings())
    return {"Type": "SQL Database", "Id": "history-id", "CustomData": settings,
            "Tags": [{"Name": "level", "CustomData": {}}]}


def mqtt_feeding_history(broker_port):
    return {"Type": "MQTT", "Id": "feeder", "CustomData": {"Ip": "127.0.0.1", "Port": broker_port, "User": "u",
                                                           "Pass": "mqtt-secret-3"},
            "Tags": [{"Name": "level", "CustomData": {"Variable": TOPIC},
                      "Links": [{"DestinationProtocol": "History", "DestinationTag": "level", "ScriptConfig": {}}]}]}


# The servers among the protocols: each runs as soon as it listens.
SERVERS = ("Broker", "Modbus server", "OPC UA server", "S7 server", "Adapter")


def every_type(database):
    """One protocol of every type, every secret set; the clients meet peers
    that refuse on loopback, the servers listen on free ports."""
    broker = free_port()
    modbus = free_port()
    nowhere = "/dev/korvane-no-such-port"
    entry = lambda kind, settings: {"Type": kind, "CustomData": settings, "Tags": []}  # noqa: E731
    return {
        "History": history(database),
        "Feeder": mqtt_feeding_history(broker),
        "Broker": entry("MQTT Broker", {"Ip": "127.0.0.1", "Port": broker}),
        "Modbus server": entry("Modbus TCP Server", {"Ip": "127.0.0.1", "Port": modbus, "id": 1}),
        "Modbus client": entry("Modbus TCP Client", {"Ip": "127.0.0.1", "Port": modbus, "id": 1}),
        "RTU client": entry("Modbus RTU Client", {"Port": nowhere, "id": 1}),
        "RTU server": entry("Modbus RTU Server", {}),
        "Socket": entry("Socket TCP/IP", {"Ip": "127.0.0.1", "Port": closed_port()}),
        "Serial": entry("Serial", {"Port": nowhere}),
        "OPC UA client": entry("OPC UA Client", {"Ip": f"opc.tcp://127.0.0.1:{closed_port()}",
                                                 "AuthType": "Username & Password", "User": "u",
                                                 "Pass": "opc-secret-4"}),
        "OPC UA server": entry("OPC UA Server", {"Ip": "127.0.0.1", "Port": free_port()}),
        "REST": entry("REST API Client", {"Ip": f"http://127.0.0.1:{closed_port()}", "AuthType": "Basic Auth",
                                          "User": "u", "Pass": "rest-secret-5"}),
        "Scanner": entry("EtherNet/IP Scanner", {"Ip": "127.0.0.1", "Port": closed_port(), "Mode": "Explicit"}),
        "Adapter": entry("EtherNet/IP Adapter", {"Ip": "127.0.0.1", "Port": free_port(), "ImplicitPort": free_port()}),
        "S7 client": entry("S7 Client", {"Ip": "127.0.0.1", "Port": closed_port()}),
        "S7 server": entry("S7 Server", {"Ip": "127.0.0.1", "Port": free_port()}),
    }


SECRETS = ["sk-report-secret-1", "mail-secret-2", "mqtt-secret-3", "opc-secret-4", "rest-secret-5", Database.PASSWORD]


HELD = "AI report not run: its settings are refused"


def lines_with(root, text, logs="daily"):
    """The lines of the daily logs under root (or of the protocols' logs) that hold text."""
    lines = []
    for path in sorted(set(glob.glob(os.path.join(root, "state", "logs", logs, "**", "*.log"), recursive=True))):
        with open(path, errors="replace") as f:
            lines.extend(line for line in f.read().splitlines() if text in line)
    return lines


def file_bytes(root):
    with open(os.path.join(root, "config", "configuration.json"), "rb") as f:
        return f.read()


def listing(client):
    return {p["Name"]: p for p in client.call("protocols.list")["result"]["protocols"]}


def publish(broker_port, value):
    subprocess.run(["mosquitto_pub", "-p", str(broker_port), "-t", TOPIC, "-m", str(value)], check=True, timeout=30)


def stores_history(database, broker_port):
    """Whether a value published now reaches the database."""
    before = database.stored_values()
    count = [0]

    def arrived():
        count[0] += 1
        publish(broker_port, count[0])
        return database.stored_values() > before
    return wait_until(arrived, 60, 0.5)


def runs_as_saved(client, database, broker_port):
    protocols = listing(client)
    # Nothing is kept stopped for its settings.
    for name, protocol in protocols.items():
        assert "Error" not in protocol, (name, protocol)
    assert wait_until(lambda: all(listing(client)[name]["Status"] == CONNECTED for name in SERVERS + ("History",)),
                      60, 0.2), {n: p["Status"] for n, p in listing(client).items()}
    assert client.call("protocol.setConnected", {"name": "History", "connected": True})["ok"]
    assert stores_history(database, broker_port)
    held = listing(client)["History"]["CustomData"].get("AiReportIsolationLastError", "")
    assert held == "", held


@pytest.mark.skipif(not SQL_SERVER, reason="kv_sql_server is not built")
def test_every_type_with_every_secret_runs_again_after_a_restart_and_its_configuration_applies_back_unchanged(
        tmp_path):
    with Database() as database:
        protocols = every_type(database)
        broker_port = protocols["Broker"]["CustomData"]["Port"]
        service = Service(tmp_path, config=document({}))
        try:
            assert service.wait_listening()
            client = service.connect()
            applied = client.call("configuration.apply", {"protocols": protocols})
            assert applied["ok"] and applied["result"]["outcome"] == "applied", applied
            saved = file_bytes(tmp_path).decode()
            for secret in SECRETS:
                assert secret not in saved
            assert "secretRef" in json.loads(saved)["protocols"]["History"]["CustomData"]["AiApiKey"]
            runs_as_saved(client, database, broker_port)
        finally:
            assert service.terminate() == 0

        service = Service(tmp_path)
        try:
            assert service.wait_listening()
            client = service.connect()
            runs_as_saved(client, database, broker_port)
            # What the service gives back applies again, as it is.
            stored = file_bytes(tmp_path)
            got = client.call("configuration.get")["result"]
            again = client.call("configuration.apply", {"protocols": got["protocols"]})
            assert again["ok"] and again["result"] == {"outcome": "unchanged", "revision": got["revision"]}, again
            assert file_bytes(tmp_path) == stored
            # And so does what the command line prints, through the command line.
            if CLI:
                printed = tmp_path / "printed.json"
                with open(printed, "w") as out:
                    subprocess.run([CLI, "--service", "config", "--service-endpoint", service.endpoint], stdout=out,
                                   check=True, timeout=60)
                applied = subprocess.run([CLI, "--service", "apply", "--file", str(printed), "--service-endpoint",
                                          service.endpoint], capture_output=True, text=True, timeout=60)
                assert applied.returncode == 0 and json.loads(applied.stdout)["outcome"] == "unchanged", applied
                assert file_bytes(tmp_path) == stored
            runs_as_saved(client, database, broker_port)
        finally:
            assert service.terminate() == 0


@pytest.mark.skipif(not SQL_SERVER, reason="kv_sql_server is not built")
def test_a_stored_file_with_report_settings_a_client_could_not_send_stores_history_and_holds_the_report(tmp_path):
    with Database() as database:
        broker_port = free_port()
        settings = dict(report_settings(), AiReportPastDataDays=0, AiReportEmailSmtpPort=65536)
        protocols = {"History": history(database, settings), "Feeder": mqtt_feeding_history(broker_port),
                     "Broker": {"Type": "MQTT Broker", "CustomData": {"Ip": "127.0.0.1", "Port": broker_port},
                                "Tags": []}}
        service = Service(tmp_path, config=document(protocols))
        try:
            assert service.wait_listening()
            client = service.connect()
            reason = ("report setting 'AiReportPastDataDays' of protocol 'History' must be a whole number "
                      "from 1 to 365")
            assert wait_until(lambda: listing(client)["History"]["CustomData"].get("AiReportIsolationLastError")
                              == reason, 30, 0.1), listing(client)["History"]
            history_entry = listing(client)["History"]
            assert "Error" not in history_entry and history_entry["Status"] == CONNECTED, history_entry
            assert stores_history(database, broker_port)
            # Told once, however often the protocol connects again: a value
            # stored after it connected again is logged after anything its
            # runner logged when it did.
            assert wait_until(lambda: len(lines_with(tmp_path, HELD)) == 1, 30, 0.1)
            assert client.call("protocol.setConnected", {"name": "History", "connected": False})["ok"]
            assert client.call("protocol.setConnected", {"name": "History", "connected": True})["ok"]
            assert wait_until(lambda: listing(client)["History"]["Status"] == CONNECTED, 30, 0.1)
            values = len(lines_with(tmp_path, "[TAG=level]"))
            assert stores_history(database, broker_port)
            assert wait_until(lambda: len(lines_with(tmp_path, "[TAG=level]")) > values, 30, 0.1)
            assert len(lines_with(tmp_path, HELD)) == 1, lines_with(tmp_path, HELD)
            assert not lines_with(tmp_path, "AI report scheduler started", "protocols")
            # A client that puts the settings right starts the report.
            mended = client.call("protocol.saveReportSettings",
                                 {"name": "History", "settings": {"AiReportPastDataDays": 30,
                                                                  "AiReportEmailSmtpPort": 587}})
            assert mended["ok"], mended
            assert wait_until(lambda: "AiReportIsolationLastError" not in listing(client)["History"]["CustomData"]
                              or listing(client)["History"]["CustomData"]["AiReportIsolationLastError"] == "", 30, 0.1)
            assert wait_until(lambda: lines_with(tmp_path, "AI report scheduler started", "protocols"), 30, 0.1)
        finally:
            assert service.terminate() == 0

