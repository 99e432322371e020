"""The installed systemd units, checked from outside.

    systemd_unit_check.py exposure BUILD_DIR
        Installs the units into a staging folder (cmake --install with
        DESTDIR), checks that sysusers.d makes the service's user there and
        that `systemd-analyze security --offline=true` rates the service unit
        at an exposure of 4.0 or lower.

    systemd_unit_check.py start BUILD_DIR
        Where a running systemd and root allow it: installs everything into a
        staging folder, makes the user on this machine, starts the service
        under systemd-run with the unit's own properties on the demo
        configuration (its Modbus server on port 502) and moves a value from
        Modbus to MQTT. Elsewhere it exits 77 (skipped) and says why.
"""

import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MAX_EXPOSURE = 4.0
SKIPPED = 77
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
        return "starting a system service needs root"
    if not Path("/run/systemd/system").is_dir():
        return "no running systemd on this machine (PID 1 is not systemd)"
    missing = [tool for tool in ("systemd-run", "systemctl", "mbpoll", "mosquitto_sub") if not shutil.which(tool)]
    if missing:
        return "missing " + ", ".join(missing)
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", 502)) == 0:
            return "port 502 is in use on this machine"
    return None


def check_start(build):
    reason = start_reason_to_skip()
    if reason:
        print(f"SKIPPED: the service was not started under systemd-run: {reason}")
        sys.exit(SKIPPED)
    name = f"korvane-unit-check-{os.getpid()}"
    # Under /var/lib, which the unit leaves readable; /tmp would be private.
    staging = Path(tempfile.mkdtemp(prefix=name + "-", dir="/var/lib"))
    state = Path("/var/lib") / name
    try:
        staging.chmod(0o755)
        prefix = install(build, staging)
        subprocess.run(["systemd-sysusers", str(prefix / "lib/sysusers.d/korvane.conf")], check=True)
        broker = free_port()
        demo = (SOURCE / "service/run/configuration.json").read_text()
        (state / "config").mkdir(parents=True)
        (state / "config/configuration.json").write_text(demo.replace('"15020"', '"502"').replace('"18830"', f'"{broker}"'))

        # The unit's properties, its own folders replaced by one state folder.
        own_folders = ("ConfigurationDirectory", "StateDirectory", "RuntimeDirectory")
        properties = [f"{key}={value}" for key, value in service_section(prefix / "lib/systemd/system/korvane.service")
                      if key != "ExecStart" and not key.startswith(own_folders)]
        properties += [f"StateDirectory={name}", "StateDirectoryMode=0700"]
        command = ["systemd-run", f"--unit={name}", "--quiet"] + [f"--property={p}" for p in properties]
        command += ["--", str(prefix / "bin/korvane_service"), "--state-root", str(state),
                    "--form-configs", str(prefix / "share/korvane/form_configs")]
        subprocess.run(command, check=True, timeout=120)

        subscriber = subprocess.Popen(["mosquitto_sub", "-p", str(broker), "-t", "korvane/demo/level", "-C", "1"],
                                      stdout=subprocess.PIPE, text=True)
        try:
            moved = wait_until(lambda: subprocess.run(
                ["mbpoll", "-m", "tcp", "-p", "502", "-a", "1", "-t", "4", "-r", "1", "127.0.0.1", "123"],
                capture_output=True, timeout=10).returncode == 0, 30)
            assert moved, "the demo's Modbus server on port 502 never answered"
            assert subscriber.communicate(timeout=15)[0].strip() == "123"
        finally:
            if subscriber.poll() is None:
                subscriber.kill()
        main = subprocess.run(["systemctl", "show", "--property=MainPID", "--value", name],
                              capture_output=True, text=True).stdout.strip()
        uid = re.search(r"^Uid:\s+(\d+)", Path(f"/proc/{main}/status").read_text(), re.M).group(1)
        assert int(uid) == pwd.getpwnam("korvane").pw_uid, f"the service runs as uid {uid}"
    finally:
        subprocess.run(["systemctl", "stop", name], capture_output=True)
        shutil.rmtree(staging, ignore_errors=True)
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("exposure", "start"):
        raise SystemExit(__doc__)
    {"exposure": check_exposure, "start": check_start}[sys.argv[1]](Path(sys.argv[2]))
