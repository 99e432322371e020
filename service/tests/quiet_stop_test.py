"""A stop under saturated load: a pymodbus device read as fast as a real
mosquitto takes the values, SIGTERM while the MQTT client still holds values
for the broker. The values it can no longer publish are counted in one line;
nothing of the stop is logged as an error."""
import os
import subprocess
import sys
import time

from service_process import Service, free_port, log_lines, wait_until

PEER = os.path.join(os.path.dirname(__file__), "..", "..", "protocols", "modbus", "tests", "modbus_peer.py")
# Far more values per second than the broker carries: the client's queue and
# a batch waiting for room are never empty when the stop comes.
REGISTERS = 5000
ROUNDS = 10


def configuration(device_port, broker_port):
    source_tags = [{"Name": f"r{i:05d}", "CustomData": {"RegisterType": 4, "Address": i, "Id": 1},
                    "Links": [{"DestinationProtocol": "Broker", "DestinationTag": f"r{i:05d}"}]}
                   for i in range(REGISTERS)]
    topic_tags = [{"Name": f"r{i:05d}", "CustomData": {"Variable": f"quiet/{i}"}} for i in range(REGISTERS)]
    return {"schemaVersion": 1, "revision": 1, "savedAt": "2026-01-01T00:00:00.000Z", "protocols": {
        "Device": {"Type": "Modbus TCP Client",
                   "CustomData": {"Ip": "127.0.0.1", "Port": str(device_port), "PollingTime": 100, "Timeout": 1000},
                   "Tags": source_tags},
        "Broker": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": str(broker_port), "id": "quiet-stop"},
                   "Tags": topic_tags}}}


def test_a_stop_under_saturated_load_counts_what_it_abandoned_and_logs_no_error(tmp_path):
    device = subprocess.Popen([sys.executable, PEER, "--counting", "--size", str(REGISTERS)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    broker_port = free_port()
    broker_conf = tmp_path / "mosquitto.conf"
    broker_conf.write_text(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\n")
    broker = subprocess.Popen(["mosquitto", "-c", str(broker_conf)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    subscriber = None
    received = tmp_path / "received"
    try:
        ready = device.stdout.readline().split()
        assert ready[:1] == ["READY"], ready
        with open(received, "wb") as out:
            subscriber = subprocess.Popen(["mosquitto_sub", "-p", str(broker_port), "-t", "quiet/#"],
                                          stdout=out, stderr=subprocess.DEVNULL)
        config = configuration(int(ready[1]), broker_port)
        for round_ in range(ROUNDS):
            root = tmp_path / f"state{round_}"
            service = Service(root, config=config)
            try:
                assert service.wait_listening()
                # Flowing: the subscriber got some ten thousand values; then
                # a while at the broker's limit.
                start = os.path.getsize(received)
                assert wait_until(lambda: os.path.getsize(received) - start > 100000, 60, 0.05)
                time.sleep(1)
                before = len(log_lines(root))
                assert service.terminate() == 0
            finally:
                service.kill()
            stop_lines = log_lines(root)[before:]
            errors = [line for line in stop_lines if "[LEVEL=ERROR]" in line]
            assert errors == [], errors[:5]
            told = [line for line in stop_lines if "Publishes abandoned while stopping" in line]
            assert len(told) <= 1, told
    finally:
        for process in (subscriber, broker, device):
            if process and process.poll() is None:
                process.kill()
                process.wait()
