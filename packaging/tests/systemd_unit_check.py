"""The installed systemd units, checked from outside.

    systemd_unit_check.py exposure BUILD_DIR
        Installs the units into a staging folder (cmake --install with
        DESTDIR), checks that sysusers.d makes the service's user there and
        that `systemd-analyze security --offline=true` rates the service unit
        at an exposure of 4.0 or lower.

    systemd_unit_check.py start BUILD_DIR
        As root: installs everything into a staging folder and starts the
        service on the demo configuration (its Modbus server on port 502),
        then moves a value from Modbus to MQTT. Under a running systemd it
        makes the user on this machine and starts the service under
        systemd-run with the unit's own properties. Without one (a container,
        CI) it starts it the way the unit confines it, as far as plain tools
        can: as an unprivileged user (nobody) that holds CAP_NET_BIND_SERVICE
        and nothing else, with no new privileges, umask 0077 and a private
        /tmp, in a private network namespace. Elsewhere it exits 77 (skipped)
        and says why.
"""

import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MAX_EXPOSURE = 4.0
SKIPPED = 77
CONFINED = "KORVANE_UNIT_CHECK_CONFINED"
SOURCE = Path(__file__).resolve().parents[2]


def install(build, destdir, component=None):
    command = ["cmake", "--install", str(build)] + (["--component", component] if component else [])
    subprocess.run(command, check=True, env={**os.environ, "DESTDIR": str(destdir)}, capture_output=True)
    return destdir / cmake_cache(build, "CMAKE_INSTALL_PREFIX").lstrip("/")


def cmake_cache(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise SystemExit(f"{name} not in the CMake cache of {build}")


def service_section(unit_file):
    """The [Service] lines of the unit as (key, value) pairs, in order (a key
    may come more than once)."""
    lines, section = [], None
    for raw in unit_file.read_text().splitlines():
        line = raw.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and line and not line.startswith("#"):
            key, value = line.split("=", 1)
            lines.append((key, value))
    return lines


def check_exposure(build):
    with tempfile.TemporaryDirectory() as staging:
        prefix = install(build, Path(staging), "systemd")
        units = prefix / "lib/systemd/system"
        settings = dict(service_section(units / "korvane.service"))
        assert settings.get("User") == "korvane", f"the service runs as {settings.get('User', 'root')}"

        (Path(staging) / "etc").mkdir()
        subprocess.run(["systemd-sysusers", f"--root={staging}", str(prefix / "lib/sysusers.d/korvane.conf")],
                       check=True, capture_output=True)
        users = {line.split(":")[0]: line.split(":") for line in (Path(staging) / "etc/passwd").read_text().splitlines()}
        assert "korvane" in users and users["korvane"][5] == "/var/lib/korvane", users.get("korvane")

        result = subprocess.run(["systemd-analyze", "security", "--offline=true", str(units / "korvane.service")],
                                capture_output=True, text=True, timeout=120)
        found = re.search(r"Overall exposure level for korvane\.service: ([0-9.]+)", result.stdout)
        assert found, result.stdout + result.stderr
        exposure = float(found.group(1))
        print(f"exposure {exposure}")
        assert exposure <= MAX_EXPOSURE, result.stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.3)
    return False


def start_reason_to_skip():
    if os.geteuid() != 0:
        return "starting the service as another user needs root"
    missing = [tool for tool in ("mbpoll", "mosquitto_sub", "setpriv", "unshare", "ip") if not shutil.which(tool)]
    if missing:
        return "missing " + ", ".join(missing)
    return None


def under_systemd():
    return Path("/run/systemd/system").is_dir() and shutil.which("systemd-run") and shutil.which("systemctl")


def write_demo(state, broker):
    demo = (SOURCE / "service/run/configuration.json").read_text()
    (state / "config").mkdir(parents=True)
    (state / "config/configuration.json").write_text(demo.replace('"15020"', '"502"').replace('"18830"', f'"{broker}"'))


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def demo_moves_a_value(broker):
    assert wait_until(lambda: listening(502) and listening(broker), 30), "the demo's servers never listened"
    subscriber = subprocess.Popen(["mosquitto_sub", "-p", str(broker), "-t", "korvane/demo/level", "-C", "1"],
                                  stdout=subprocess.PIPE, text=True)
    try:
        time.sleep(1)  # the subscription settles before the value moves
        moved = wait_until(lambda: subprocess.run(
            ["mbpoll", "-m", "tcp", "-p", "502", "-a", "1", "-t", "4", "-r", "1", "127.0.0.1", "123"],
            capture_output=True, timeout=10).returncode == 0, 30)
        assert moved, "the demo's Modbus server on port 502 never answered"
        assert subscriber.communicate(timeout=15)[0].strip() == "123"
    finally:
        if subscriber.poll() is None:
            subscriber.kill()


def process_status(pid):
    return Path(f"/proc/{pid}/status").read_text()


def start_under_systemd(prefix, name, state, broker):
    if listening(502):
        print("SKIPPED: port 502 is in use on this machine")
        sys.exit(SKIPPED)
    subprocess.run(["systemd-sysusers", str(prefix / "lib/sysusers.d/korvane.conf")], check=True)
    # The unit's properties, its own folders replaced by one state folder.
    own_folders = ("ConfigurationDirectory", "StateDirectory", "RuntimeDirectory")
    properties = [f"{key}={value}" for key, value in service_section(prefix / "lib/systemd/system/korvane.service")
                  if key != "ExecStart" and not key.startswith(own_folders)]
    properties += [f"StateDirectory={name}", "StateDirectoryMode=0700"]
    command = ["systemd-run", f"--unit={name}", "--quiet"] + [f"--property={p}" for p in properties]
    command += ["--", str(prefix / "bin/korvane_service"), "--state-root", str(state),
                "--form-configs", str(prefix / "share/korvane/form_configs")]
    try:
        subprocess.run(command, check=True, timeout=120)
        demo_moves_a_value(broker)
        main = subprocess.run(["systemctl", "show", "--property=MainPID", "--value", name],
                              capture_output=True, text=True).stdout.strip()
        uid = re.search(r"^Uid:\s+(\d+)", process_status(main), re.M).group(1)
        assert int(uid) == pwd.getpwnam("korvane").pw_uid, f"the service runs as uid {uid}"
    finally:
        subprocess.run(["systemctl", "stop", name], capture_output=True)


# The capability numbers of the names a unit may give.
CAPABILITY_BITS = {"CAP_NET_BIND_SERVICE": 10, "CAP_NET_ADMIN": 12, "CAP_NET_RAW": 13, "CAP_SYS_ADMIN": 21}


def unit_capabilities(prefix):
    """The capabilities the unit hands the service, for setpriv (+name,...),
    and as the CapEff mask the kernel then shows."""
    settings = dict(service_section(prefix / "lib/systemd/system/korvane.service"))
    names = settings.get("AmbientCapabilities", "").split()
    names = [name for name in names if name in settings.get("CapabilityBoundingSet", "").split()]
    wanted = ",".join(f"+{name[4:].lower()}" for name in names)
    mask = sum(1 << CAPABILITY_BITS[name] for name in names)
    return wanted, f"{mask:016x}"


def start_confined(prefix, state, broker):
    """The unit's confinement with plain tools: its capabilities, no new
    privileges, its umask and a private /tmp, as an unprivileged user; runs
    inside the private network and mount namespaces check_start re-entered."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
    nobody = pwd.getpwnam("nobody")
    for path in (state, state / "config", state / "config/configuration.json"):
        os.chown(path, nobody.pw_uid, nobody.pw_gid)
    state.chmod(0o700)
    wanted, mask = unit_capabilities(prefix)
    caps = "-all" + ("," + wanted if wanted else "")
    command = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
               f"--inh-caps={caps}", f"--ambient-caps={caps}", f"--bounding-set={caps}", "--no-new-privs", "--",
               str(prefix / "bin/korvane_service"), "--console", "--state-root", str(state),
               "--form-configs", str(prefix / "share/korvane/form_configs")]
    service = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               preexec_fn=lambda: os.umask(0o077))
    try:
        demo_moves_a_value(broker)
        status = process_status(service.pid)
        uid = re.search(r"^Uid:\s+(\d+)", status, re.M).group(1)
        assert int(uid) == nobody.pw_uid, f"the service runs as uid {uid}"
        effective = re.search(r"^CapEff:\s+([0-9a-f]+)", status, re.M).group(1)
        assert effective == mask, f"the service holds capabilities {effective}"
        service.send_signal(signal.SIGTERM)
        assert service.wait(40) == 0, service.stderr.read()[-2000:]
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()


def check_start(build):
    reason = start_reason_to_skip()
    if reason:
        print(f"SKIPPED: the service was not started: {reason}")
        sys.exit(SKIPPED)
    if not under_systemd() and not os.environ.get(CONFINED):
        # Port 502 and a private /tmp need namespaces of their own.
        os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private",
                              "env", f"{CONFINED}=1", sys.executable, *sys.argv])
    name = f"korvane-unit-check-{os.getpid()}"
    # Under /var/lib, which the unit leaves readable; /tmp would be private.
    staging = Path(tempfile.mkdtemp(prefix=name + "-", dir="/var/lib"))
    state = Path("/var/lib") / name
    try:
        staging.chmod(0o755)
        prefix = install(build, staging)
        broker = free_port()
        write_demo(state, broker)
        if os.environ.get(CONFINED):
            start_confined(prefix, state, broker)
        else:
            start_under_systemd(prefix, name, state, broker)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("exposure", "start"):
        raise SystemExit(__doc__)
    {"exposure": check_exposure, "start": check_start}[sys.argv[1]](Path(sys.argv[2]))
