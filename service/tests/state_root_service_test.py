"""A service given --state-root writes under it and nowhere else: the files
drivers make for themselves (here the OPC UA client's certificate folders,
made at its first connect with a user name, and the MQTT broker's generated
configuration) lie in the state directory, and neither the home of the user
running it nor the system's temporary directory gets anything."""
import os

from service_process import Service, free_port, listens, wait_until


def opcua_client(port):
    return {"Type": "OPC UA Client", "Id": "opcua-id", "Tags": [],
            "CustomData": {"Ip": f"opc.tcp://127.0.0.1:{port}", "AuthType": "Username & Password",
                           "User": "operator", "Pass": "secret"}}


def mqtt_broker(port):
    return {"Type": "MQTT Broker", "Id": "broker-id", "Tags": [],
            "CustomData": {"Ip": "127.0.0.1", "Port": port}}


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, folders, names in os.walk(root) for name in names + folders)


def test_what_the_service_writes_lies_under_its_state_root(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    temp = tmp_path / "tmp"
    temp.mkdir()
    root = tmp_path / "root"
    env = {"HOME": str(home), "TMPDIR": str(temp)}
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env[name] = ""
    service = Service(root, env=env)
    try:
        assert service.wait_listening()
        client = service.connect()
        broker_port = free_port()
        applied = client.call("configuration.apply", {"protocols": {"Line": opcua_client(free_port()),
                                                                    "Broker": mqtt_broker(broker_port)}})
        assert applied["result"]["outcome"] == "applied", applied
        pki = root / "state" / "pki"
        assert wait_until(lambda: (pki / "issuers" / "crl").is_dir(), timeout=30), \
            (files_under(root), files_under(home))
        assert wait_until(lambda: listens(broker_port), timeout=30), service.read_stderr()
        assert any(name.startswith("mqtt-broker-") for name in os.listdir(root / "state")), files_under(root)
        assert files_under(temp) == []
        client.close()
        assert service.terminate() == 0, service.read_stderr()
        assert files_under(home) == []
        assert files_under(temp) == []
    finally:
        service.kill()
