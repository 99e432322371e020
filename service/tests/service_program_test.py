"""korvane_service as a program: command line, start, service-manager reports, activation, stop."""
import contextlib
import json
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import time

import pytest

from service_process import (FORM_CONFIGS, HOLD_CONNECTIONS, NOBODY, SERVICE, ForeignPeer, Frames, Service,
                             free_port, output_file, read_output, shared_directory, wait_until)

CLI = os.environ["KORVANE_CLI"]
needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="acting as another user needs root")


@pytest.fixture
def shared_root():
    path = shared_directory()
    yield path
    shutil.rmtree(path, ignore_errors=True)

USAGE = (
    "Usage: korvane_service [--console] [--state-root DIR] [--form-configs DIR] [--ipc-group GROUP]\n"
    "                          [--ipc-endpoint PATH]\n"
    "       korvane_service --sign-out [--state-root DIR]\n"
    "       korvane_service --sign-out-settings FILE\n"
    "\n"
    "  --console           Run in the foreground instead of as a managed service.\n"
    "  --wake              Answer wake requests on wake.sock (systemd socket activation).\n"
    "  --state-root DIR    Use DIR/config and DIR/state instead of the machine locations.\n"
    "  --form-configs DIR  Directory with the protocol form schemas\n"
    "                      (default: form_configs next to the executable).\n"
    "  --ipc-group GROUP   Grant GROUP local service administration access (Unix).\n"
    "  --ipc-endpoint PATH Listen on PATH instead of the default socket or pipe name.\n"
    "  --sign-out          Sign out the session the service saved, then exit. The service must\n"
    "                      not be running.\n"
    "  --sign-out-settings FILE\n"
    "                      Sign out the session a desktop account saved in its settings FILE,\n"
    "                      then exit.\n"
)

START_STAGES = ["process-entry", "qt-ready", "credentials-opening", "credentials-ready", "runtime-ready",
                "ipc-listening"]


def run(*args, timeout=30):
    return subprocess.run([SERVICE, *args], capture_output=True, text=True, timeout=timeout)


def without_trace(text):
    return "".join(line for line in text.splitlines(keepends=True) if not line.startswith("korvane_startup "))


def test_help_prints_the_usage_text_exactly():
    for flag in ("-h", "--help"):
        result = run(flag)
        assert result.returncode == 0
        assert result.stdout == USAGE


@pytest.mark.parametrize("args,named", [
    (["--state-root"], "--state-root"),
    (["-h", "--bogus"], "--bogus"),
    (["--bogus", "-h"], "--bogus"),
    (["--state-root=/tmp/x"], "--state-root=/tmp/x"),
    (["--launchd"], "--launchd"),
    (["--Console"], "--Console"),
])
def test_invalid_command_lines_exit_2_with_the_usage(args, named):
    result = run(*args)
    assert result.returncode == 2
    assert result.stdout == ""
    assert without_trace(result.stderr) == f"korvane_service: unknown or incomplete option '{named}'\n" + USAGE


def test_ipc_group_takes_the_next_argument_and_an_unknown_group_stops_the_start(tmp_path):
    result = run("--state-root", str(tmp_path), "--form-configs", FORM_CONFIGS, "--ipc-group", "--console")
    assert result.returncode == 1
    assert "korvane_service: unknown group '--console'\n" in result.stderr
    assert "ipc-listening" not in result.stderr
    assert not (tmp_path / "service.sock").exists()


def test_start_fails_without_form_schemas(tmp_path):
    empty = tmp_path / "schemas"
    empty.mkdir()
    (empty / "notes.json").write_text('{"fields": [{"key": "Ip"}]}')
    result = run("--state-root", str(tmp_path / "root"), "--form-configs", str(empty))
    assert result.returncode == 1
    assert f"korvane_service: no protocol form schemas found in '{empty}'\n" in result.stderr
    assert not (tmp_path / "root" / "service.sock").exists()


def test_a_second_service_on_the_same_root_is_refused(tmp_path):
    first = Service(tmp_path)
    try:
        assert first.wait_listening()
        second = run("--state-root", str(tmp_path), "--form-configs", FORM_CONFIGS)
        assert second.returncode == 1
        assert "another Korvane runtime is already running" in second.stderr
        assert f"(lock directory: {tmp_path})" in second.stderr
        assert "ipc-listening" not in second.stderr
        # The first one still answers.
        client = first.connect()
        assert client.call("hello")["ok"]
        client.close()
    finally:
        assert first.terminate() == 0


def test_start_stages_hello_and_stop_on_sigterm(tmp_path):
    service = Service(tmp_path)
    try:
        assert service.wait_listening()
        assert service.stages() == START_STAGES
        client = service.connect()
        hello = client.call("hello")
        assert hello["ok"] and hello["result"]["role"] == "administrator"
        assert client.call("health")["result"]["configurationRevision"] == 0
        client.close()
        assert oct(os.stat(tmp_path / "state").st_mode & 0o777) == "0o700"
        assert oct(os.stat(tmp_path / "state" / "session.ini").st_mode & 0o777) == "0o600"
    finally:
        assert service.terminate() == 0
    assert not (tmp_path / "runtime.lock").exists()


def test_an_interrupt_while_the_service_starts_stops_it(tmp_path):
    # As a shell starts a background job (make run in a script): SIGINT ignored until the
    # service takes it over. Sent as soon as Qt is up, while the service is still starting.
    service = Service(tmp_path, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    try:
        assert wait_until(lambda: "qt-ready" in service.stages(), 20, step=0.001)
        service.process.send_signal(signal.SIGINT)
        assert service.process.wait(40) == 0
    finally:
        if service.process.poll() is None:
            service.process.kill()
            service.process.wait()


def test_service_stop_method_ends_the_process(tmp_path):
    service = Service(tmp_path)
    assert service.wait_listening()
    client = service.connect()
    assert client.call("service.stop")["ok"]
    assert service.process.wait(40) == 0


# The system call numbers a waiting event loop sits in, by machine.
POLL_CALLS = {"x86_64": {"poll": 7, "ppoll": 271}}


def waiting_calls(pid):
    """The system call each thread of the process waits in now, by thread id (None while it runs)."""
    calls = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        with contextlib.suppress(OSError):
            with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                first = f.read().split()[0]
            calls[int(tid)] = int(first) if first.lstrip("-").isdigit() else None
    return calls


@pytest.mark.skipif(os.uname().machine not in POLL_CALLS, reason="system call numbers known for x86_64 only")
def test_the_event_loops_are_qts_own(tmp_path):
    # Qt's own loop wakes a thread once for any number of events posted to it and
    # waits in ppoll; GLib's, which Qt takes by default, writes its wake-up for each
    # posted event and waits in poll. No thread of a quiet service waits in poll.
    numbers = POLL_CALLS[os.uname().machine]
    service = Service(tmp_path)
    try:
        assert service.wait_listening()
        pid = service.process.pid
        seen = {}

        def quiet_in_ppoll():
            seen.update(calls=waiting_calls(pid))
            calls = seen["calls"]
            return calls.get(pid) == numbers["ppoll"] and numbers["poll"] not in calls.values()

        assert wait_until(quiet_in_ppoll, 20), seen
        assert list(seen["calls"].values()).count(numbers["ppoll"]) >= 2, seen
    finally:
        assert service.terminate() == 0


class NotifySocket:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(15)

    def next(self):
        return self.sock.recv(4096).decode()

    def until(self, wanted):
        seen = []
        while True:
            message = self.next()
            seen.append(message)
            if message == wanted:
                return seen


def test_service_manager_reports_and_keep_alive(tmp_path):
    notify = NotifySocket(str(tmp_path / "notify"))
    service = Service(tmp_path / "root", env={"NOTIFY_SOCKET": str(tmp_path / "notify"), "WATCHDOG_USEC": "200000"})
    try:
        assert notify.next() == "STATUS=starting\nEXTEND_TIMEOUT_USEC=30000000"
        assert notify.next() == "READY=1\nSTATUS=starting protocols"
        assert notify.next() == "STATUS=running, no configuration yet"
        started = time.monotonic()
        assert notify.next() == "WATCHDOG=1"
        assert notify.next() == "WATCHDOG=1"
        assert time.monotonic() - started < 2.0
    finally:
        service.process.send_signal(signal.SIGTERM)
        seen = notify.until("STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=35000000")
        assert set(seen[:-1]) <= {"WATCHDOG=1"}
        assert service.exit_status() == 0


def raw_wake(path, timeout=2.0):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(struct.pack(">I", 2) + b"{}")
        length = struct.unpack(">I", s.recv(4))[0]
        return json.loads(s.recv(length))


@pytest.mark.skipif(shutil.which("systemd-socket-activate") is None, reason="systemd-socket-activate is not installed")
def test_socket_activation_starts_the_service_on_the_first_connection(tmp_path):
    root = tmp_path
    endpoint, wake = str(root / "service.sock"), str(root / "wake.sock")
    activator = subprocess.Popen(
        ["systemd-socket-activate", "-l", endpoint, "-l", wake, "--",
         SERVICE, "--wake", "--state-root", str(root), "--form-configs", FORM_CONFIGS],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert wait_until(lambda: os.path.exists(endpoint) and os.path.exists(wake))
        made = os.stat(wake).st_mode & 0o777
        client = Frames(endpoint, timeout=20)
        hello = client.call("hello")
        assert hello["ok"] and hello["result"]["maxFrameBytes"] == 4194304
        client.close()
        assert raw_wake(wake) == {"v": 1, "ready": True}
        # The handed-over sockets are the manager's: the service neither rebinds nor removes them,
        # and without --ipc-group leaves the wake socket open to every local user who may wake it.
        assert os.path.exists(endpoint)
        assert os.stat(wake).st_mode & 0o777 == made
    finally:
        activator.send_signal(signal.SIGTERM)
        assert activator.wait(40) == 0
    stderr = activator.stderr.read().decode()
    assert "stage=wake-listening" in stderr
    assert "Closed a socket" not in stderr


def test_wake_listens_itself_without_a_service_manager(tmp_path):
    service = Service(tmp_path, "--wake")
    try:
        assert service.wait_listening()
        assert "wake-listening" in service.stages()
        assert raw_wake(str(tmp_path / "wake.sock")) == {"v": 1, "ready": True}
    finally:
        assert service.terminate() == 0


@needs_root
def test_a_wake_flood_from_another_user_leaves_the_wake_free(shared_root):
    # The wake socket is the --ipc-group group's; one of its members holds a
    # thousand silent connections and re-opens each as it is closed.
    service = Service(shared_root, "--wake", "--ipc-group", "nogroup")
    try:
        assert service.wait_listening()
        wake = os.path.join(shared_root, "wake.sock")
        status = os.stat(wake)
        assert oct(status.st_mode & 0o777) == "0o660"
        assert status.st_gid == NOBODY
        with ForeignPeer(HOLD_CONNECTIONS, wake, 1000) as flood:
            assert flood.readline() == "holding"
            answered = sum(raw_wake(wake, timeout=1.0) == {"v": 1, "ready": True} for _ in range(20))
        assert answered == 20
    finally:
        assert service.terminate() == 0


@needs_root
def test_a_reader_holding_a_thousand_connections_leaves_root_its_status(shared_root):
    os.makedirs(os.path.join(shared_root, "config"))
    with open(os.path.join(shared_root, "config", "access.json"), "w") as f:
        json.dump({"readUids": [NOBODY]}, f)
    service = Service(shared_root)
    try:
        assert service.wait_listening()
        with ForeignPeer(HOLD_CONNECTIONS, service.endpoint, 1000) as held:
            assert held.readline() == "holding"
            for _ in range(5):
                status = subprocess.run([CLI, "--service", "status", "--service-endpoint", service.endpoint],
                                        capture_output=True, text=True, timeout=20)
                assert status.returncode == 0, status.stderr
                assert '"configurationRevision"' in status.stdout
    finally:
        assert service.terminate() == 0


def demo_configuration(modbus_port, broker_port):
    source = os.path.join(os.path.dirname(__file__), "..", "run", "configuration.json")
    text = open(source).read().replace('"15020"', f'"{modbus_port}"').replace('"18830"', f'"{broker_port}"')
    return json.loads(text)


CONNECTED = 1


def mbpoll(port, *args):
    return subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-a", "1", "-t", "4", *args],
                          capture_output=True, text=True, timeout=10)


def test_demo_configuration_moves_values_both_ways(tmp_path):
    modbus_port, broker_port = free_port(), free_port()
    service = Service(tmp_path, config=demo_configuration(modbus_port, broker_port))
    subscriber = None
    try:
        assert service.wait_listening()
        client = service.connect()

        def all_connected():
            listed = client.call("protocols.list")["result"]["protocols"]
            return len(listed) == 3 and all(p["Status"] == CONNECTED for p in listed)
        assert wait_until(all_connected, 30, 0.1)
        client.close()
        subscriber = subprocess.Popen(["mosquitto_sub", "-p", str(broker_port), "-t", "korvane/demo/level", "-C", "1"],
                                      stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)
        assert mbpoll(modbus_port, "-r", "1", "127.0.0.1", "123").returncode == 0
        assert subscriber.communicate(timeout=15)[0].strip() == "123"

        def setpoint_read_back():
            subprocess.run(["mosquitto_pub", "-p", str(broker_port), "-t", "korvane/demo/setpoint", "-m", "77"])
            return "[2]: \t77" in mbpoll(modbus_port, "-r", "2", "-1", "127.0.0.1").stdout
        assert wait_until(setpoint_read_back, 15, 0.3)
    finally:
        if subscriber and subscriber.poll() is None:
            subscriber.kill()
        assert service.terminate() == 0


def test_sign_out_without_a_saved_session_opens_no_credential_store(tmp_path):
    result = run("--sign-out", "--state-root", str(tmp_path))
    assert result.returncode == 0
    assert not (tmp_path / "state" / "credentials.keychain").exists()
    assert not (tmp_path / "state" / "keychain-password").exists()


def test_sign_out_settings_clears_that_file_only(tmp_path):
    settings = tmp_path / "desktop.ini"
    settings.write_text("[General]\nid=u1\nemail=a@b.c\ntokenLifeTime=300\ntoken=dA==\nrefreshToken=cg==\n")
    result = run("--sign-out", "--sign-out-settings", str(settings), "--state-root", str(tmp_path / "root"))
    assert result.returncode == 0, result.stderr
    remaining = [line for line in settings.read_text().splitlines() if "=" in line]
    assert remaining == []
    assert not (tmp_path / "root").exists()
    assert run("--sign-out-settings", str(tmp_path / "absent.ini")).returncode == 0


def test_a_file_at_the_endpoint_is_left_alone(tmp_path):
    (tmp_path / "service.sock").write_text("keep")
    result = run("--state-root", str(tmp_path), "--form-configs", FORM_CONFIGS)
    assert result.returncode == 1
    endpoint = tmp_path / "service.sock"
    assert f"korvane_service: cannot listen on {endpoint}: the path holds a file that is not a socket\n" in result.stderr
    assert endpoint.read_text() == "keep"


@pytest.mark.skipif(shutil.which("systemd-analyze") is None, reason="systemd-analyze is not installed")
def test_systemd_units_verify(tmp_path):
    units = os.environ["KORVANE_UNITS_DIR"]
    # The unit names the installed program; point it at this build's so the
    # check covers everything but the install location.
    service_unit = open(os.path.join(units, "korvane.service")).read()
    installed = service_unit.split("ExecStart=")[1].split()[0]
    (tmp_path / "korvane.service").write_text(service_unit.replace(installed, SERVICE))
    shutil.copy(os.path.join(units, "korvane.socket"), tmp_path / "korvane.socket")
    result = subprocess.run(["systemd-analyze", "verify", str(tmp_path / "korvane.socket"),
                             str(tmp_path / "korvane.service")], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert "Type=notify" in service_unit and "--wake" in service_unit


def test_a_closed_port_costs_one_line_per_back_off_step(tmp_path):
    # 200 socket protocols pointed at a port nobody listens on: each failed
    # attempt logs its error once, and attempts follow the back-off.
    protocols = {f"S{i}": {"Type": "Socket TCP/IP", "CustomData": {"Ip": "127.0.0.1", "Port": "1"}, "Tags": []}
                 for i in range(200)}
    service = Service(tmp_path, config={"schemaVersion": 1, "revision": 1, "savedAt": "2026-01-01T00:00:00.000Z",
                                        "protocols": protocols})
    assert service.wait_listening()
    started = time.monotonic()

    def refusals_per_protocol():
        counts = {}
        for line in service.read_stderr().splitlines():
            if "Socket error (Connection refused)" in line:
                assert "Korvane: " in line, repr(line)
                name = line.split("Korvane: ")[1].split(":")[0]
                counts[name] = counts.get(name, 0) + 1
        return counts

    # A loaded machine may start the last of 200 late: wait for every first
    # attempt rather than trusting a fixed pause.
    assert wait_until(lambda: len(refusals_per_protocol()) == 200, 30, 0.2)
    time.sleep(max(0.0, 3 - (time.monotonic() - started)))
    assert service.terminate() == 0
    per_protocol = refusals_per_protocol()
    assert len(per_protocol) == 200
    # Attempts at 0, 0.1, 0.3, 0.7, 1.5, 3.1 s ...: in a run of t seconds at
    # most 1 + log2(t / 0.1 + 1) of them, plus one for a step that lands as
    # the run ends. A retry without back-off would log hundreds.
    run = time.monotonic() - started
    assert max(per_protocol.values()) <= 2 + math.ceil(math.log2(run / 0.1 + 1))


REST_STUB = os.path.join(os.path.dirname(__file__), "..", "..", "protocols", "rest", "tests", "rest_stub_server.py")
SIGNED_IN = {"json": {"session": {"accessToken": "access-1", "accessTokenExpiresIn": 3600,
                                  "refreshToken": "refresh-1",
                                  "user": {"id": "u-1", "email": "op@example.com"}}}}


def account_stub(routes):
    """The account service played on loopback, answering routes: the stub,
    whose output tells each request's path, and the environment that sends
    the service there."""
    stub = subprocess.Popen(["/usr/bin/python3", REST_STUB, json.dumps(routes)], stdout=subprocess.PIPE, text=True)
    try:
        port = json.loads(stub.stdout.readline())["port"]
    except BaseException:
        stub.kill()
        raise
    return stub, {"KORVANE_AUTH_BASE_URL": f"http://127.0.0.1:{port}"}


def test_sigterm_during_a_slow_sign_in_stops_once_it_is_answered(tmp_path):
    routes = {"POST /signin/email-password": [{"status": 200, "json": {"error": "invalid credentials"}, "delay": 2}]}
    stub, env = account_stub(routes)
    try:
        service = Service(tmp_path, env=env)
        assert service.wait_listening()
        client = service.connect()
        client.send({"v": 1, "id": "s", "method": "auth.signIn",
                     "params": {"email": "op@example.com", "password": "pw"}})
        assert json.loads(stub.stdout.readline())["path"] == "/signin/email-password"
        service.process.send_signal(signal.SIGTERM)
        answer = client.receive()  # the caller gets its answer before the server goes
        assert answer["id"] == "s" and answer["ok"] is False
        assert service.process.wait(40) == 0
    finally:
        stub.kill()
        stub.wait()


def test_while_the_session_is_restored_the_configuration_is_neither_listed_empty_nor_overwritten(tmp_path):
    # Started with a saved session, the service restores it before it loads
    # its configuration, and answers meanwhile; an account service that is
    # slow to answer makes that seconds. Listed then, the protocols were
    # none; a protocol added then was saved alone over the file on disk.
    routes = {"POST /signin/email-password": [SIGNED_IN],
              "POST /token": [{"status": 503, "json": {"error": "unavailable"}, "delay": 3}]}
    stub, env = account_stub(routes)
    service = None
    try:
        document = {"A": modbus_server_entry(), "B": modbus_server_entry()}
        service = Service(tmp_path, env=env, config={"schemaVersion": 1, "revision": 4, "protocols": document})
        assert service.wait_listening()
        answer = service.connect().call("auth.signIn", {"email": "op@example.com", "password": "pw"})
        assert answer["ok"], answer
        assert json.loads(stub.stdout.readline())["path"] == "/signin/email-password"
        service.kill()

        service = Service(tmp_path, env=env)
        assert service.wait_listening()
        watcher = Frames(service.endpoint, timeout=30)
        assert watcher.call("events.subscribe")["ok"]
        assert json.loads(stub.stdout.readline())["path"] == "/token"  # the restore is under way
        client = service.connect()
        for method, params in [("protocols.list", {}), ("configuration.get", {}),
                               ("protocol.upsert", {"name": "C", "previousName": "", "protocol": modbus_server_entry()}),
                               ("protocol.remove", {"name": "A"}), ("protocols.disconnectAll", {})]:
            answer = client.call(method, params)
            assert not answer["ok"] and answer["error"]["code"] == "rejected", (method, answer)
            assert "still loading its configuration" in answer["error"]["message"], (method, answer)
        # Loaded, it says so to those who listen, and holds what was saved.
        while (event := watcher.receive()).get("event") != "configuration.changed":
            pass
        listing = client.call("protocols.list")
        assert listing["ok"] and sorted(p["Name"] for p in listing["result"]["protocols"]) == ["A", "B"], listing
        assert event["data"]["revision"] == listing["result"]["revision"] >= 4, (event, listing)
        with open(tmp_path / "config" / "configuration.json") as saved:
            assert sorted(json.load(saved)["protocols"]) == ["A", "B"]
        assert client.call("protocol.remove", {"name": "B"})["ok"]
    finally:
        if service:
            service.kill()
        stub.kill()
        stub.wait()


def modbus_server_entry():
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(free_port())}, "Tags": []}


@contextlib.contextmanager
def service_in_private_mount(tmp_path, mounts, *options, once_listening=None):
    """The service with its state root under tmp_path, started after the shell
    commands mounts in a private mount namespace; once_listening, if given,
    runs in that namespace once the service listens (a state root it could not
    write at start would stop it there). Skips where private mounts are
    refused."""
    socket_path = tmp_path / "service.sock"
    ready = tmp_path / "mounted"
    command = f"{SERVICE} {' '.join(options)} --state-root {tmp_path} --form-configs {FORM_CONFIGS}"
    if once_listening:
        command = (f"{command} & service=$!; while [ ! -S {socket_path} ]; do sleep 0.05; done; "
                   f"{once_listening} && touch {ready}; wait $service")
    else:
        command = f"touch {ready} && exec {command}"
    process = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", f"{mounts} && {command}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        if not wait_until(lambda: (ready.exists() and socket_path.exists()) or process.poll() is not None, 20) \
                or process.poll() is not None:
            pytest.skip("private mounts are refused here: " + process.stderr.read()[-300:])
        yield process, Frames(str(socket_path))
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("unshare") is None, reason="needs root for a private mount")
def test_changes_that_cannot_be_saved_say_so_and_stop_exits_1(tmp_path):
    # The configuration directory is mounted read-only in a private mount
    # namespace, so every save fails: each change is answered not_persisted
    # with the system's reason, at stop too, and the file keeps what it had.
    config = tmp_path / "config"
    config.mkdir()
    # B runs reports, so that its report settings can be changed; nothing
    # answers on its database's port.
    sql = {"Type": "SQL Database", "CustomData": {"Ip": "127.0.0.1", "Port": free_port(), "Database": "d"}, "Tags": []}
    saved = {"A": modbus_server_entry(), "B": sql}
    (config / "configuration.json").write_text(json.dumps(saved))
    with service_in_private_mount(tmp_path, f"mount --bind {config} {config}",
                                  once_listening=f"mount -o remount,bind,ro {config}") as (process, client):
        changes = [
            ("protocol.upsert", {"name": "C", "protocol": modbus_server_entry()}),
            ("protocols.import", {"protocols": {"D": modbus_server_entry()}}),
            ("protocol.remove", {"name": "A"}),
            ("protocol.saveReportSettings", {"name": "B", "settings": {"AiReportActiveName": "weekly"}}),
            ("configuration.apply", {"protocols": {"B": saved["B"]}}),
        ]
        for method, params in changes:
            error = client.call(method, params).get("error", {})
            assert error.get("code") == "not_persisted", (method, error)
            assert error["message"].startswith("applied in memory but not saved: "), (method, error)
            assert error["message"].endswith("Read-only file system"), (method, error)
        assert client.call("service.stop")["ok"]
        assert process.wait(40) == 1
        assert "Read-only file system" in process.stderr.read()
    assert set(json.loads((config / "configuration.json").read_text())) == {"A", "B"}


def test_a_full_disk_is_named_in_the_answer_and_the_log(tmp_path):
    # The configuration directory is a tiny tmpfs, nearly full, in a private
    # mount namespace.
    config = tmp_path / "config"
    config.mkdir()
    mounts = f"mount -t tmpfs -o size=64k tmpfs {config} && head -c 40960 /dev/zero > {config}/filler"
    with service_in_private_mount(tmp_path, mounts, "--console") as (process, client):
        tags = [{"Name": f"t{n}", "CustomData": {"Address": n}} for n in range(20)]
        protocols = {f"P{n}": dict(modbus_server_entry(), Tags=tags) for n in range(40)}
        error = client.call("configuration.apply", {"protocols": protocols}).get("error")
        assert error == {"code": "not_persisted",
                         "message": "applied in memory but not saved: No space left on device"}, error
        assert client.call("service.stop")["ok"]
        process.wait(40)
        assert "Failed to save configuration (No space left on device)" in process.stderr.read()


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("nsenter") is None, reason="needs root for a private mount")
def test_logs_that_cannot_be_written_are_told_once_each_way_and_in_status(tmp_path):
    # The log directory is a read-only tmpfs in a private mount namespace;
    # every request that is logged (an unknown method) then loses its line.
    logs = tmp_path / "state" / "logs"
    mounts = f"mkdir -p {logs} && mount -t tmpfs -o ro,size=4m tmpfs {logs}"

    def log_write_error(client):
        assert client.call("no.such.method")["error"]["code"] == "unknown_method"
        return client.call("health")["result"]["logWriteError"]

    with service_in_private_mount(tmp_path, mounts, "--console") as (process, client):
        failure = wait_until(lambda: log_write_error(client), 30)
        assert failure.endswith("Read-only file system"), failure
        for _ in range(20):
            log_write_error(client)
        subprocess.run(["nsenter", "-t", str(process.pid), "-m", "mount", "-o", "remount,rw", str(logs)], check=True)
        assert wait_until(lambda: log_write_error(client) == "", 30)
        assert client.call("service.stop")["ok"]
        process.wait(40)
        lines = process.stderr.read().splitlines()
    lost = [line for line in lines if "Log lines are being lost" in line]
    assert len(lost) == 1 and lost[0].startswith("<3>Korvane: Log: Log lines are being lost: "), lost
    assert [line for line in lines if "Log lines are written again" in line] == \
        ["<6>Korvane: Log: Log lines are written again"]


def test_a_read_only_state_root_names_the_path_at_start(tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    script = (f"mount --bind {root} {root} && mount -o remount,bind,ro {root} && "
              f"exec {SERVICE} --console --state-root {root} --form-configs {FORM_CONFIGS}")
    result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                            capture_output=True, text=True, timeout=30)
    if "mount:" in result.stderr:
        pytest.skip("private mounts are refused here: " + result.stderr[-300:])
    assert result.returncode == 1
    assert f"cannot create {root}/config: Read-only file system" in result.stderr, result.stderr[-2000:]


def private_places(tmp_path):
    """A temporary directory and a home of the service's own, both empty: what lands there went astray."""
    places = {"TMPDIR": tmp_path / "tmp", "HOME": tmp_path / "home"}
    for place in places.values():
        place.mkdir()
    return places


def assert_nothing_astray(places):
    for name, place in places.items():
        assert list(place.iterdir()) == [], f"written under {name}"


def in_work(tmp_path):
    return str(tmp_path / "work")


def in_other(tmp_path):
    return str(tmp_path / "other")


def in_root_folder(tmp_path):
    return "/"


def below(tmp_path, cwd, *parts):
    """tmp_path/work/parts, spelled relative to cwd."""
    return os.path.relpath(os.path.join(tmp_path, "work", *parts), cwd)


@pytest.mark.parametrize("where,extra,socket_parts", [
    (in_work, [], ["rel", "service.sock"]),
    (in_other, [], ["rel", "service.sock"]),
    (in_root_folder, [], ["rel", "service.sock"]),
    (in_work, ["--ipc-endpoint", "sockets/s.sock"], ["sockets", "s.sock"]),
    (in_root_folder, ["--ipc-endpoint", "sockets/s.sock"], ["sockets", "s.sock"]),
])
def test_relative_paths_hold_against_the_working_directory(tmp_path, where, extra, socket_parts):
    places = private_places(tmp_path)
    (tmp_path / "work").mkdir()
    (tmp_path / "other").mkdir()
    cwd = where(tmp_path)
    arguments = ["--state-root", below(tmp_path, cwd, "rel"), "--form-configs", os.path.relpath(FORM_CONFIGS, cwd)]
    if extra:
        arguments += [extra[0], below(tmp_path, cwd, extra[1])]
    errors = output_file()
    process = subprocess.Popen([SERVICE, *arguments], cwd=cwd, stdout=subprocess.DEVNULL, stderr=errors,
                               env=dict(os.environ, **{k: str(v) for k, v in places.items()}))
    try:
        endpoint = os.path.join(tmp_path, "work", *socket_parts)
        assert wait_until(lambda: os.path.exists(endpoint) or process.poll() is not None, 20)
        assert process.poll() is None, read_output(errors)
        client = Frames(endpoint)
        assert client.call("hello")["ok"]
        client.close()
        assert (tmp_path / "work" / "rel" / "config").is_dir()
    finally:
        process.send_signal(signal.SIGTERM)
        assert process.wait(40) == 0
    assert_nothing_astray(places)


def too_long_endpoint(tmp_path):
    path = tmp_path / ("a" * 120) / "s.sock"
    return ["--ipc-endpoint", str(path)], \
        f"cannot listen on {path}: the socket path is {len(str(path))} bytes long; a local socket path holds at " \
        "most 107 bytes"


def endpoint_under_a_file(tmp_path):
    return ["--ipc-endpoint", str(tmp_path / "file" / "s.sock")], \
        f"cannot listen on {tmp_path}/file/s.sock: {tmp_path}/file is not a directory"


def root_is_a_file(tmp_path):
    return ["--state-root", str(tmp_path / "file")], \
        f"cannot create the configuration and state directories: {tmp_path}/file is not a directory"


def relative_from_the_root_folder_to_nowhere(tmp_path):
    return ["--state-root", "proc/korvane-nowhere/root"], \
        "cannot create the configuration and state directories: cannot create /proc/korvane-nowhere: "


@pytest.mark.parametrize("case", [too_long_endpoint, endpoint_under_a_file, root_is_a_file,
                                  relative_from_the_root_folder_to_nowhere])
def test_a_path_the_service_cannot_use_is_named_and_nothing_is_written_elsewhere(tmp_path, case):
    places = private_places(tmp_path)
    (tmp_path / "file").write_text("x")
    arguments, message = case(tmp_path)
    cwd = "/" if case is relative_from_the_root_folder_to_nowhere else str(tmp_path)
    result = subprocess.run([SERVICE, "--state-root", str(tmp_path / "root"), "--form-configs", FORM_CONFIGS,
                             *arguments], cwd=cwd, capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, **{k: str(v) for k, v in places.items()}))
    assert result.returncode == 1
    assert f"korvane_service: {message}" in result.stderr
    assert without_trace(result.stderr).count("\n") == 1, result.stderr
    assert_nothing_astray(places)


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("unshare") is None, reason="needs root for a private mount")
@pytest.mark.parametrize("prepare,message", [
    # Read-only: nothing can be made under the mount.
    ("mount -t tmpfs -o ro,size=1m tmpfs {mnt}", "cannot create {mnt}/root: Read-only file system"),
    # Full: the directories exist, the first file the service writes fails.
    ("mount -t tmpfs -o size=64k tmpfs {mnt} && mkdir -p {mnt}/root/config {mnt}/root/state && "
     "(dd if=/dev/zero of={mnt}/fill bs=4k 2>/dev/null; true)", "(lock directory: {mnt}/root)"),
])
def test_a_state_root_that_cannot_be_written_is_named(tmp_path, prepare, message):
    places = private_places(tmp_path)
    mnt = tmp_path / "mnt"
    mnt.mkdir()
    script = prepare.format(mnt=mnt) + f" && exec {SERVICE} --state-root {mnt}/root --form-configs {FORM_CONFIGS}"
    result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script], capture_output=True,
                            text=True, timeout=30, env=dict(os.environ, **{k: str(v) for k, v in places.items()}))
    assert result.returncode == 1, result.stderr
    assert message.format(mnt=mnt) in result.stderr
    assert "ipc-listening" not in result.stderr
    assert_nothing_astray(places)


def events_until(client, wanted):
    """Reads frames until an event of the name wanted (or the socket closes);
    the names of every event read."""
    names = []
    while not names or names[-1] != wanted:
        try:
            frame = client.receive()
        except (ConnectionError, OSError):
            break
        if "event" in frame:
            names.append(frame["event"])
    return names


def test_a_sign_in_after_a_sign_out_runs_the_protocols_again(tmp_path):
    routes = {"POST /signin/email-password": [SIGNED_IN, SIGNED_IN]}
    stub, env = account_stub(routes)
    port = free_port()
    entry = {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                         "Holdings": 10}, "Tags": []}
    service = Service(tmp_path, env=env, config={"Station": entry})
    try:
        assert service.wait_listening()
        answers = lambda: mbpoll(port, "-r", "1", "-1", "127.0.0.1").returncode == 0
        # A start without a session runs the saved protocols.
        assert wait_until(answers, 20, 0.2)
        client = service.connect()
        credentials = {"email": "op@example.com", "password": "pw"}
        assert client.call("auth.signIn", credentials)["ok"]
        assert client.call("auth.signOut")["ok"]
        assert wait_until(lambda: not answers(), 20, 0.2), "the sign-out left the protocols running"
        # The next session runs them again, as a start would.
        assert client.call("auth.signIn", credentials)["ok"]
        assert wait_until(answers, 20, 0.2), "the protocols stayed stopped after the sign-in"
        client.close()
        assert service.terminate() == 0
    finally:
        service.kill()
        stub.kill()
        stub.wait()


@pytest.mark.parametrize("stop", ["service.stop", "SIGTERM"])
def test_a_stop_is_told_to_subscribers_before_the_connection_closes(tmp_path, stop):
    service = Service(tmp_path)
    try:
        assert service.wait_listening()
        subscriber = service.connect()
        assert subscriber.call("events.subscribe")["ok"]
        if stop == "SIGTERM":
            service.process.send_signal(signal.SIGTERM)
        else:
            assert service.connect().call("service.stop")["ok"]
        assert events_until(subscriber, "service.stopping")[-1:] == ["service.stopping"]
        assert service.exit_status() == 0
    finally:
        service.kill()
