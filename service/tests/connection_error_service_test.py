"""An SQL protocol whose server refuses the connection, against the real
korvane_service: the failed connects are no change of the configuration. The
revision stays, an edit based on the revision read before them is taken, the
document `config` printed since applies as "unchanged", and a stop writes no
new revision; the error itself is still shown."""
import json
import os

from service_process import Service, free_port, wait_until


# A protocol's "Status" in protocols.list.
CONNECTED, FAILED = 1, 2


def sql_history(port):
    return {"Type": "SQL Database", "Id": "history-id", "Tags": [{"Name": "level"}],
            "CustomData": {"DbType": "PostgreSQL", "Ip": "127.0.0.1", "Port": port, "Database": "plant",
                           "User": "korvane", "Pass": "secret", "Timeout": 2000}}


def modbus_server(port):
    return {"Type": "Modbus TCP Server", "Id": "server-id", "CustomData": {"Ip": "127.0.0.1", "Port": port},
            "Tags": []}


def saved_revision(root):
    with open(os.path.join(root, "config", "configuration.json")) as f:
        return json.load(f)["revision"]


def call_at_revision(client, method, params, revision):
    client.send({"v": 1, "id": "at-revision", "method": method, "params": params, "expectedRevision": revision})
    while True:
        answer = client.receive()
        if answer.get("id") == "at-revision":
            return answer


def test_a_refused_connect_changes_no_revision_and_its_error_applies_as_unchanged(tmp_path):
    refused_port = free_port()  # nothing listens there
    protocols = {"History": sql_history(refused_port), "Server": modbus_server(free_port())}
    service = Service(tmp_path)
    try:
        assert service.wait_listening()
        client = service.connect()
        applied = client.call("configuration.apply", {"protocols": protocols})
        assert applied["result"] == {"outcome": "applied", "revision": 1}, applied

        def listed(name):
            return next(p for p in client.call("protocols.list")["result"]["protocols"] if p["Name"] == name)

        def history_error():
            entry = listed("History")
            return entry["CustomData"].get("LastConnectionError") if entry["Status"] == FAILED else None
        error = wait_until(history_error, timeout=30)
        assert error and "Failed to connect SQL database" in error, error

        # A protocol that connects makes the service save by itself: the
        # error the SQL protocol holds by then is not saved as a change.
        for connected in (False, True):
            answer = client.call("protocol.setConnected", {"name": "Server", "connected": connected})
            assert answer["ok"], answer
        assert wait_until(lambda: listed("Server")["Status"] == CONNECTED, timeout=10)
        assert wait_until(lambda: history_error() is not None, timeout=10)
        for _ in range(20):
            assert client.call("health")["result"]["configurationRevision"] == 1
        assert saved_revision(tmp_path) == 1

        # What an administrator just took from config, error included.
        taken = client.call("configuration.get")["result"]
        assert taken["revision"] == 1
        assert taken["protocols"]["History"]["CustomData"]["LastConnectionError"]
        again = client.call("configuration.apply", {"protocols": taken["protocols"]})
        assert again["result"] == {"outcome": "unchanged", "revision": 1}, again
        other_error = json.loads(json.dumps(taken["protocols"]))
        other_error["History"]["CustomData"]["LastConnectionError"] = "an error of another day"
        again = client.call("configuration.apply", {"protocols": other_error})
        assert again["result"] == {"outcome": "unchanged", "revision": 1}, again

        # An edit based on revision 1, read before the failures, is taken.
        moved = modbus_server(free_port())
        edited = call_at_revision(client, "protocol.upsert",
                                  {"name": "Server", "previousName": "Server", "protocol": moved}, 1)
        assert edited["ok"], edited
        assert edited["result"]["revision"] == 2, edited
        client.close()
        assert service.terminate() == 0, service.read_stderr()
        assert saved_revision(tmp_path) == 2
    finally:
        service.kill()
