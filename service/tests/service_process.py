"""Starts korvane_service as a separate process and talks to it as a local client would."""
import fcntl
import glob
import json
import os
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

SERVICE = os.environ["KORVANE_SERVICE"]
FORM_CONFIGS = os.environ["KORVANE_FORM_CONFIGS"]
NOBODY = 65534

# Keeps COUNT connections to PATH open without a word, opening each again as
# soon as the listener closes it; prints "holding" once COUNT were opened.
HOLD_CONNECTIONS = r"""
import resource, select, socket, sys
path, count = sys.argv[1], int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 64)), hard))
held, opened = {}, 0
while True:
    while len(held) < count:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
        except OSError:
            s.close()
            break
        held[s.fileno()] = s
        opened += 1
        if opened == count:
            print("holding", flush=True)
    poller = select.poll()
    for fd in held:
        poller.register(fd, select.POLLIN)
    for fd, _ in poller.poll(1000):
        try:
            data = held[fd].recv(1, socket.MSG_DONTWAIT)
        except OSError:
            data = b""
        if not data:
            held.pop(fd).close()
"""


# Valid "health" requests of about 4 MB each (params padded with 2,000,000
# numbers), sent back to back on each of three connections whose answers are
# never read; prints a line for every frame sent.
PIPELINE = r"""
import socket, struct, sys, threading
pad = b",".join([b"0"] * 2000000)
# print() writes a line's text and its end apart: two threads must not
# interleave them into a joined line and an empty one.
printing = threading.Lock()
def pipeline():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(sys.argv[1])
    sent = 0
    while True:
        payload = b'{"v":1,"id":"%d","method":"health","params":{"pad":[%s]}}' % (sent, pad)
        sock.sendall(struct.pack(">I", len(payload)) + payload)
        sent += 1
        with printing:
            print(sent, flush=True)
for _ in range(3):
    threading.Thread(target=pipeline).start()
"""


def wait_until(predicate, timeout=10.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def rss(pid):
    """The resident set of the process, in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def output_file():
    """A file for a child's output that the test may read while the child
    writes. The child shares the file's offset: its writes append whatever
    the offset is, and read_output never uses the offset."""
    output = tempfile.TemporaryFile()
    fcntl.fcntl(output.fileno(), fcntl.F_SETFL, fcntl.fcntl(output.fileno(), fcntl.F_GETFL) | os.O_APPEND)
    return output


def read_output(output):
    """Everything written to an output_file so far. A positioned read: a
    buffered seek and read would start where the child's last write left
    the shared offset, skipping what came after the previous read."""
    fd = output.fileno()
    return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens(port):
    """Something takes connections on the loopback port."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def shared_directory(prefix="korvane-shared-"):
    """A fresh directory that another local user can reach (a pytest tmp_path
    lies under a folder private to root)."""
    path = tempfile.mkdtemp(prefix=prefix)
    os.chmod(path, 0o755)
    return path


def root_with_access(prefix, access):
    """A fresh state root that other local users can reach, with the roles
    access gives them in its access.json (for example {"readUids": [NOBODY]});
    the caller removes it."""
    root = shared_directory(prefix)
    os.makedirs(os.path.join(root, "config"))
    path = os.path.join(root, "config", "access.json")
    with open(path, "w") as f:
        json.dump(access, f)
    os.chmod(path, 0o644)
    return root


class ForeignPeer:
    """Python code run as another user (uid and gid NOBODY, or the group given),
    for as long as the with-block lasts. Needs root."""

    def __init__(self, code, *args, group=NOBODY):
        self.process = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={group}", "--clear-groups",
             "/usr/bin/python3", "-c", code, *map(str, args)],
            stdout=subprocess.PIPE, text=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.kill()
        self.process.wait()

    def readline(self):
        return self.process.stdout.readline().strip()


class Frames:
    """The service's frames: a 4-byte big-endian length, then one JSON object."""

    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.next_id = 1

    @staticmethod
    def encode(obj):
        data = json.dumps(obj).encode()
        return struct.pack(">I", len(data)) + data

    def send(self, obj):
        self.sock.sendall(self.encode(obj))

    def receive(self):
        header = self._exactly(4)
        return json.loads(self._exactly(struct.unpack(">I", header)[0]))

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def call(self, method, params=None):
        request_id = str(self.next_id)
        self.next_id += 1
        self.send({"v": 1, "id": request_id, "method": method, "params": params or {}})
        while True:
            answer = self.receive()
            if answer.get("id") == request_id:
                return answer

    def close(self):
        self.sock.close()


class Service:
    def __init__(self, root, *extra, env=None, config=None, form_configs=FORM_CONFIGS, preexec_fn=None):
        self.root = str(root)
        self.endpoint = os.path.join(self.root, "service.sock")
        if config is not None:
            os.makedirs(os.path.join(self.root, "config"), exist_ok=True)
            with open(os.path.join(self.root, "config", "configuration.json"), "w") as f:
                json.dump(config, f)
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.args = [SERVICE, "--console", "--state-root", self.root, "--form-configs", form_configs, *extra]
        # A file, not a pipe: a service that logs a lot must never block on
        # a test that reads its output only at the end.
        self.stderr_file = output_file()
        self.process = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=self.stderr_file, env=full_env,
                                        preexec_fn=preexec_fn)

    def read_stderr(self):
        return read_output(self.stderr_file)

    def stages(self):
        return [line.split("stage=")[1] for line in self.read_stderr().splitlines() if "korvane_startup" in line]

    def wait_listening(self, timeout=20.0):
        return wait_until(lambda: "ipc-listening" in self.stages() or self.process.poll() is not None, timeout) and \
            self.process.poll() is None

    def connect(self):
        return Frames(self.endpoint)

    def terminate(self, timeout=40.0):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.exit_status(timeout)

    def exit_status(self, timeout=40.0):
        """Waits for an exit already asked for: a second SIGTERM that lands
        after the service put the default action back would kill it."""
        try:
            return self.process.wait(timeout)
        finally:
            self.read_stderr()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def run_as(uid, code, *args):
    return subprocess.Popen(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                             "/usr/bin/python3", "-c", code, *map(str, args)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def mqtt_document(generation, port, protocols, tags):
    """MQTT clients whose tags are named by generation, so that each
    generation replaces every tag of the one before."""
    def entry(p):
        return {"Type": "MQTT", "Id": f"client-{p}",
                "CustomData": {"Ip": "127.0.0.1", "Port": port, "User": f"user-{p}", "Pass": f"pw-{p}"},
                "Tags": [{"Name": f"g{generation} tag {n}",
                          "CustomData": {"Variable": f"plant/g{generation}/line{n % 20}/tag{n}", "Note": "n" * 16}}
                         for n in range(tags)]}
    return {f"M{p}": entry(p) for p in range(protocols)}


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def health_during_applies(service, documents, applies):
    """Root's "health" round trips, in milliseconds, on a connection of its
    own while another applies the documents in turn, back to back."""
    latencies, failures = [], []
    done = threading.Event()
    # Encoded before the monitor starts: encoding megabytes of JSON holds
    # Python's interpreter lock for 50 to 100 ms, and the monitor's round
    # trips, in the same process, would measure that instead of the service.
    frames = [Frames.encode({"v": 1, "id": "apply", "method": "configuration.apply", "params": {"protocols": document}})
              for document in documents]

    def apply_in_turn():
        admin = Frames(service.endpoint, timeout=300)
        try:
            for n in range(applies):
                admin.sock.sendall(frames[n % len(frames)])
                answer = admin.receive()
                if not answer["ok"] or answer["result"]["outcome"] != "applied":
                    failures.append(answer)
        finally:
            done.set()
            admin.close()

    monitor = Frames(service.endpoint, timeout=60)
    applier = threading.Thread(target=apply_in_turn)
    applier.start()
    while not done.is_set():
        started = time.monotonic()
        assert monitor.call("health")["ok"]
        latencies.append((time.monotonic() - started) * 1000)
        # A monitor's pace: a stall is met by the call that comes during it,
        # and is not outweighed by a flood of quick calls.
        time.sleep(0.01)
    applier.join()
    monitor.close()
    assert not failures, failures[0]
    return latencies


def log_lines(root):
    """Every line of the daily logs under root, file by file in name order."""
    lines = []
    for path in sorted(glob.glob(os.path.join(root, "**", "daily", "*.log"), recursive=True)):
        with open(path, errors="replace") as f:
            lines.extend(f.read().splitlines())
    return lines
