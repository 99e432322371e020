"""A stop while the protocols' host names are still being looked up: the
program runs in a network and mount namespace of its own whose resolv.conf
names three name servers that never answer (UDP sockets of the test), so
that each look-up would wait 5 s x 2 attempts at each of them, 30 s in all.
Its protocols name their peers by host name, one of each driver that
connects by name. SIGTERM while every look-up waits ends it with status 0
within 15 s: the service, with the change made just before it saved and
its line in the log, and the command line running the protocols in
process."""
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pytest

from service_process import Frames, Service, free_port, log_lines, wait_until

NAME_SERVERS = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
RESOLVER_CONFIGURATION = "".join(f"nameserver {address}\n" for address in NAME_SERVERS) + \
    "options timeout:5 attempts:2\n"
STOP_BOUND = 15.0
COMMAND_LINE = os.environ.get("KORVANE_PROGRAM")
ACCOUNTS = os.path.join(os.path.dirname(__file__), "..", "run", "demo_account_service.py")
# Connect time-outs past the test's end: only the look-ups are under way.
HANG_MS = 60000

# One of each, its peer named by a host only the silent name servers could
# tell. The REST client signs in when it connects, so that it asks for its
# host at once; the others connect to theirs.
PROTOCOLS = {
    "Modbus": ("modbus.plant.test", {
        "Type": "Modbus TCP Client",
        "CustomData": {"Ip": "modbus.plant.test", "Port": "502", "PollingTime": 100, "Timeout": HANG_MS},
        "Tags": [{"Name": "r0", "CustomData": {"RegisterType": 4, "Address": 0, "Id": 1}}]}),
    "Socket": ("socket.plant.test", {
        "Type": "Socket TCP/IP", "CustomData": {"Ip": "socket.plant.test", "Port": "4001"}, "Tags": []}),
    "OPC UA": ("opcua.plant.test", {
        "Type": "OPC UA Client", "CustomData": {"Ip": "opc.tcp://opcua.plant.test:4840", "Timeout": HANG_MS},
        "Tags": [{"Name": "n", "CustomData": {"Variable": "ns=1;s=n"}}]}),
    "REST": ("rest.plant.test", {
        "Type": "REST API Client",
        "CustomData": {"Ip": "http://rest.plant.test:8080", "Timeout": HANG_MS, "AuthType": "Bearer Token",
                       "User": "gateway", "Pass": "gateway-password", "AuthEndpoint": "/login"},
        "Tags": [{"Name": "level", "CustomData": {"Variable": "/level", "Method": "POST"}}]}),
    # Looks its broker up on a thread of its own, which nothing waits for.
    "MQTT": ("broker.plant.test", {
        "Type": "MQTT", "CustomData": {"Ip": "broker.plant.test", "Port": "1883", "id": "named"},
        "Tags": [{"Name": "level", "CustomData": {"Variable": "plant/level"}}]}),
}
# Changed by a caller just before the stop, kept stopped: the change is
# saved and its audit line logged before the process ends.
SPARE = {"Type": "Modbus TCP Client", "CustomData": {"Ip": "127.0.0.1", "Port": "1502"}, "Tags": [], "Status": 0}


def enter_private_resolver():
    """Moves this process, still single-threaded at import, into a network
    and mount namespace of its own whose resolv.conf is the test's; the
    programs it starts inherit both."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, clone_newnet, ms_bind, ms_rec, ms_private = 0x00020000, 0x40000000, 4096, 16384, 1 << 18
    with tempfile.NamedTemporaryFile("w", prefix="kv_resolver_", delete=False) as f:
        f.write(RESOLVER_CONFIGURATION)
    try:
        return libc.unshare(clone_newnet | clone_newns) == 0 and \
            libc.mount(None, b"/", None, ms_rec | ms_private, None) == 0 and \
            libc.mount(f.name.encode(), b"/etc/resolv.conf", None, ms_bind, None) == 0 and \
            subprocess.run(["ip", "link", "set", "lo", "up"]).returncode == 0
    finally:
        os.unlink(f.name)


PRIVATE_RESOLVER = enter_private_resolver()


def question_name(datagram):
    """The name a DNS query asks for (its first question)."""
    labels, at = [], 12
    while at < len(datagram) and datagram[at]:
        length = datagram[at]
        labels.append(datagram[at + 1:at + 1 + length].decode(errors="replace"))
        at += 1 + length
    return ".".join(labels)


class SilentNameServers:
    """UDP sockets on port 53 of each address that read every query and
    answer none; the names asked for, as they come."""

    def __init__(self):
        self.sockets = []
        for address in NAME_SERVERS:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((address, 53))
            s.settimeout(0.2)
            self.sockets.append(s)
        self.asked = set()
        self.running = True
        self.readers = [threading.Thread(target=self._read, args=(s,), daemon=True) for s in self.sockets]
        for reader in self.readers:
            reader.start()

    def _read(self, s):
        while self.running:
            try:
                self.asked.add(question_name(s.recv(4096)))
            except (socket.timeout, OSError):
                pass

    def close(self):
        self.running = False
        for reader in self.readers:
            reader.join()
        for s in self.sockets:
            s.close()


def terminate_within_the_bound(process):
    started = time.monotonic()
    process.send_signal(signal.SIGTERM)
    status = process.wait(60)
    return status, time.monotonic() - started


def all_hosts_asked(name_servers, describe):
    hosts = {host for host, _ in PROTOCOLS.values()}
    assert wait_until(lambda: hosts <= name_servers.asked, 30, 0.05), (hosts - name_servers.asked, describe())


def the_service(tmp_path, name_servers):
    protocols = {name: protocol for name, (_, protocol) in PROTOCOLS.items()}
    service = Service(tmp_path, config={"schemaVersion": 1, "revision": 1, "savedAt": "2026-01-01T00:00:00.000Z",
                                        "protocols": protocols})
    try:
        assert service.wait_listening(timeout=60)
        all_hosts_asked(name_servers, lambda: service.read_stderr()[-2000:])
        client = Frames(service.endpoint, timeout=60)
        answer = client.call("protocol.upsert", {"name": "Spare", "protocol": SPARE})
        assert answer["ok"], answer
        client.close()
        status, took = terminate_within_the_bound(service.process)
        assert status == 0, service.read_stderr()[-2000:]
        assert took < STOP_BOUND, took
    finally:
        service.kill()
    with open(tmp_path / "config" / "configuration.json") as f:
        assert set(json.load(f)["protocols"]) == set(PROTOCOLS) | {"Spare"}
    upserts = [line for line in log_lines(tmp_path) if "audit: protocol.upsert" in line]
    assert len(upserts) == 1 and "audit: protocol.upsert ok" in upserts[0], upserts


def the_command_line(tmp_path, name_servers):
    if not COMMAND_LINE:
        pytest.skip("the korvane program is not built")
    port = free_port()
    accounts = subprocess.Popen([sys.executable, ACCOUNTS, "--port", str(port), "--state", str(tmp_path / "accounts")],
                                stdout=subprocess.PIPE, text=True)
    run = None
    try:
        assert accounts.stdout.readline().startswith("Sign in"), "the account service did not start"
        configuration = tmp_path / "plant.json"
        configuration.write_text(json.dumps({name: protocol for name, (_, protocol) in PROTOCOLS.items()}))
        environment = dict(os.environ, HOME=str(tmp_path), KORVANE_SETTINGS_PATH=str(tmp_path / "desktop.ini"),
                           KORVANE_AUTH_BASE_URL=f"http://127.0.0.1:{port}")
        run = subprocess.Popen([COMMAND_LINE, "--mode", "cli", "--email", "demo@example.com", "--password-stdin",
                                "--file", str(configuration), "--service-endpoint", str(tmp_path / "none" / "service.sock")],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               env=environment)
        run.stdin.write("korvane-demo\n")
        run.stdin.close()
        all_hosts_asked(name_servers, lambda: run.poll())
        status, took = terminate_within_the_bound(run)
        assert status == 0, run.stderr.read()[-2000:]
        assert took < STOP_BOUND, took
    finally:
        for process in (run, accounts):
            if process and process.poll() is None:
                process.kill()
                process.wait()


@pytest.mark.skipif(not PRIVATE_RESOLVER, reason="needs a network and mount namespace of its own")
@pytest.mark.parametrize("program", [the_service, the_command_line], ids=["service", "command line"])
def test_a_stop_while_every_host_name_is_still_looked_up_ends_at_once_with_status_0(tmp_path, program):
    name_servers = SilentNameServers()
    try:
        program(tmp_path, name_servers)
    finally:
        name_servers.close()
