"""What the window tests share: a private X display with a window manager
and a tray, the real programs of the build, the window test hook, input as
a person gives it (xdotool), and screenshots taken from outside."""
import json
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD = os.environ["KORVANE_BUILD_DIR"]
SOURCE = os.environ["KORVANE_SOURCE_DIR"]
KORVANE = os.path.join(BUILD, "korvane")
SERVICE = os.path.join(BUILD, "korvane_service")
MODBUS_PEER = os.path.join(SOURCE, "protocols/modbus/tests/modbus_peer.py")
REST_STUB = os.path.join(SOURCE, "protocols/rest/tests/rest_stub_server.py")
SHOTS = os.path.join(BUILD, "desktop-e2e")
# How long the window may take to answer its test hook.
HOOK_ANSWER_S = 120
# A service's answer while it restores its account session, before its
# configuration is loaded.
STILL_LOADING = "the service is still loading its configuration"
# A refresh of a saved session that the account service answers late, and
# with a refusal.
# What the SQL form requires of a protocol that runs reports: the database
# to reach (here none answers) and the language model's address and key.
SQL_FORM_REQUIRES = {"Ip": "127.0.0.1", "Port": 9, "Database": "history", "AiApiUrl": "http://127.0.0.1:9/",
                     "AiApiKey": "model-key"}
SLOW_REFRESH = {"status": 503, "json": {"error": "unavailable"}, "delay": 8}
# What the account stub answers a sign-in with.
SESSION = {"json": {"session": {"accessToken": "access-1", "accessTokenExpiresIn": 3600,
                                "refreshToken": "refresh-1",
                                "user": {"id": "u-1", "email": "user@example.com"}}}}


def wait_until(condition, timeout=10.0, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


def gray(path, area, measure):
    """A measure ("mean", "maxima", ...) of the gray shades, from 0 (black)
    to 1 (white), of an area ({"x", "y", "w", "h"}) of a screenshot."""
    done = subprocess.run(["/usr/bin/convert", path, "-crop", "%(w)dx%(h)d+%(x)d+%(y)d" % area, "+repage",
                           "-colorspace", "Gray", "-format", "%%[fx:%s]" % measure, "info:"],
                          capture_output=True, text=True, check=True)
    return float(done.stdout)


def brightness(path, area):
    """The mean brightness of an area of a screenshot."""
    return gray(path, area, "mean")


def brightest(path, area):
    """The brightness of the brightest pixel of an area of a screenshot:
    where text is drawn on a dark surface, the text's own shade."""
    return gray(path, area, "maxima")


_HANDED_OUT = set()


def free_port():
    """A loopback port nobody listens on, for a peer the test starts later.
    It is taken below the kernel's ephemeral range, where no outgoing
    connection of a loaded run takes it as its own before the peer binds it,
    and never handed out twice by one test."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as ranges:
        ephemeral_low = int(ranges.read().split()[0])
    while True:
        port = random.randrange(10000, ephemeral_low)
        if port in _HANDED_OUT:
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
        _HANDED_OUT.add(port)
        return port


def write_daily_log(root, texts):
    """Lines of the connection Meter in today's log, written where the
    service keeps it before it starts: texts in order, the last a minute
    old."""
    folder = os.path.join(root, "state", "logs", "daily")
    os.makedirs(folder, exist_ok=True)
    first = time.time() - 60 - len(texts)
    with open(os.path.join(folder, time.strftime("%Y-%m-%d.log", time.localtime(first))), "a") as log:
        for index, text in enumerate(texts):
            stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(first + index))
            log.write("[%s.%03d] [protocol name Meter] [type=Modbus TCP Client] %s\n" % (stamp, index % 1000, text))


def modbus_server(tags):
    """A Modbus TCP server on a free loopback port, with tags given as
    (name, holding register, [(protocol, tag) it links to])."""
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(free_port()), "id": "1",
                                                         "Holdings": 10},
            "Tags": [{"Name": name, "CustomData": {"RegisterType": 4, "Address": address},
                      "Links": [{"DestinationProtocol": to[0], "DestinationTag": to[1]} for to in links]}
                     for name, address, links in tags]}


class Lines:
    """A process's output lines, read as they come."""

    def __init__(self, stream):
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for line in stream:
            self.lines.append(line.rstrip("\n"))

    def wait(self, condition, timeout=10.0):
        return wait_until(lambda: next((line for line in list(self.lines) if condition(line)), None), timeout)


class Display:
    """Xvfb with openbox and trayer, so the window has decorations and its
    tray icon a home."""

    def __init__(self, tray=True, screen="1280x800"):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen + "x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as answer:
            self.name = ":" + answer.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.helpers = [subprocess.Popen(["openbox"], env=self.env, stderr=subprocess.DEVNULL)]
        time.sleep(0.5)
        if tray:
            self.start_tray()

    def start_tray(self):
        self.helpers.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                              "pixel", "--width", "64", "--height", "24"], env=self.env,
                                             stderr=subprocess.DEVNULL))
        time.sleep(0.5)

    def close(self):
        for process in self.helpers + [self.xvfb]:
            process.terminate()
            process.wait()

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True)

    def shot(self, test, name):
        folder = os.path.join(SHOTS, test)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        return path


class Hook:
    """The window test hook of a running korvane."""

    def __init__(self, path):
        self.path = path
        self.sock = None

    def connect(self, timeout=20.0):
        def attempt():
            try:
                connection = socket.socket(socket.AF_UNIX)
                connection.connect(self.path)
                return connection
            except OSError:
                return None
        self.sock = wait_until(attempt, timeout)
        if not self.sock:
            raise AssertionError("the window test hook never came up")
        # A window that stops answering fails the step that asked, not the
        # whole run at its time limit.
        self.sock.settimeout(HOOK_ANSWER_S)
        self.reader = self.sock.makefile("r")

    def close(self):
        if self.sock:
            self.reader.close()
            self.sock.close()

    def ask(self, request):
        try:
            self.sock.sendall((json.dumps(request) + "\n").encode())
            return json.loads(self.reader.readline())
        except socket.timeout:
            raise AssertionError("the window did not answer %r within %d s" % (request, HOOK_ANSWER_S)) from None

    def item(self, name):
        return self.ask({"cmd": "item", "name": name})

    def set(self, name, prop, value):
        """Sets a property of the named item or window."""
        answer = self.ask({"cmd": "set", "name": name, "property": prop, "value": value})
        if not answer.get("set"):
            raise AssertionError("could not set %s.%s: %r" % (name, prop, answer))

    def open(self, page, protocol):
        """Opens a registered page for a protocol over the main window."""
        return self.ask({"cmd": "open", "page": page, "protocol": protocol})

    def texts(self):
        return self.ask({"cmd": "texts"})["texts"]

    def focus(self):
        """The control with the keyboard's focus: its name, its accessible
        name, where it is."""
        return self.ask({"cmd": "focus"})

    def wait_focus(self, name, timeout=15.0):
        found = wait_until(lambda: (lambda now: now if now.get("name") == name else None)(self.focus()), timeout, 0.1)
        if not found:
            raise AssertionError("the focus never reached %s; it is at %r" % (name, self.focus()))
        return found

    def find_text(self, wanted, exact=False):
        for entry in self.texts():
            text = entry["text"].replace("&", "")  # button mnemonics
            if (text == wanted) if exact else (wanted in text):
                return entry
        return None

    def wait_text(self, wanted, timeout=15.0, exact=False):
        found = wait_until(lambda: self.find_text(wanted, exact), timeout, 0.2)
        if not found:
            shown = sorted({entry["text"] for entry in self.texts()})
            raise AssertionError("never shown: %r; shown: %r" % (wanted, shown))
        return found

    def wait_item(self, name, condition=lambda item: item.get("found") and item.get("visible"), timeout=15.0):
        found = wait_until(lambda: (lambda item: item if condition(item) else None)(self.item(name)), timeout, 0.2)
        if not found:
            raise AssertionError("%s never as wanted: %r" % (name, self.item(name)))
        return found


class WindowTest(unittest.TestCase):
    """One test: a display, a scratch directory, and a korvane started on it."""

    tray = True
    screen = "1280x800"

    def setUp(self):
        self.display = Display(self.tray, self.screen)
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name
        self.processes = []
        self.korvane = None

    def tearDown(self):
        # A window that ended on its own (a crash) is told with what it printed.
        if self.korvane and self.korvane.poll() is not None:
            self.korvane_log.flush()
            with open(os.path.join(self.root, "korvane.log"), errors="replace") as log:
                sys.stderr.write("korvane ended with status %d; it printed:\n%s\n"
                                 % (self.korvane.returncode, log.read()[-4000:]))
        # Each started program leads a process group of its own: killing the
        # group also ends what it started, such as a broker that dropped to
        # another user and so no longer dies with its parent.
        for process in ([self.korvane] if self.korvane else []) + list(reversed(self.processes)):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        if self.korvane:
            self.hook.close()
            self.korvane_log.close()
        self.display.close()
        self.scratch.cleanup()

    def start(self, arguments, env=None, **options):
        process = subprocess.Popen(arguments, env=env or self.display.env, start_new_session=True, **options)
        self.processes.append(process)
        return process

    def account_stub(self, answers=(SESSION,), refreshes=()):
        """The account service played on loopback, answering sign-ins in
        turn with answers and a saved session's refreshes with refreshes
        (the last one repeats): the environment that sends them there."""
        routes = {"POST /signin/email-password": list(answers)}
        if refreshes:
            routes["POST /token"] = list(refreshes)
        stub = self.start(["/usr/bin/python3", REST_STUB, json.dumps(routes)], stdout=subprocess.PIPE, text=True)
        port = json.loads(stub.stdout.readline())["port"]
        return dict(self.display.env, KORVANE_AUTH_BASE_URL="http://127.0.0.1:%d" % port)

    def sign_in_service(self, endpoint, password):
        """Signs the service itself in, as an operator would from the
        command line."""
        path = os.path.join(self.root, "account-password")
        with open(path, "w") as written:
            written.write(password)
        self.service_call(endpoint, "sign-in", "--email", "user@example.com", "--password-file", path)

    def write_access(self, access):
        """The service's access policy, written before it starts."""
        os.makedirs(os.path.join(self.root, "config"), exist_ok=True)
        with open(os.path.join(self.root, "config", "access.json"), "w") as written:
            json.dump(access, written)

    def service_call(self, endpoint, *arguments):
        """korvane --service with arguments; its output."""
        done = subprocess.run([KORVANE, "--service", *arguments, "--service-endpoint", endpoint],
                              capture_output=True, text=True, timeout=30, env=dict(os.environ, HOME=self.root))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def start_service(self, protocols, env=None):
        """korvane_service under the scratch root with these protocols saved."""
        os.makedirs(os.path.join(self.root, "config"), exist_ok=True)
        with open(os.path.join(self.root, "config", "configuration.json"), "w") as saved:
            json.dump({"schemaVersion": 1, "revision": 1, "savedAt": "2026-12-14T00:00:00.000Z",
                       "protocols": protocols}, saved)
        self.service = self.start([SERVICE, "--console", "--state-root", self.root], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        endpoint = os.path.join(self.root, "service.sock")
        self.assertTrue(wait_until(lambda: os.path.exists(endpoint), 15), "the service never listened")
        return endpoint

    def start_korvane(self, arguments, env=None, prefix=(), home=None):
        if self.korvane:
            self.hook.close()
            self.korvane_log.close()
        home = home or self.root
        hook = os.path.join(home, "hook.sock")
        environment = dict(env or self.display.env, KORVANE_UI_TEST_HOOK=hook, QT_QUICK_BACKEND="software",
                           KORVANE_SETTINGS_DIR=os.path.join(home, "settings"), XDG_RUNTIME_DIR=home,
                           HOME=home)
        self.korvane_log = open(os.path.join(self.root, "korvane.log"), "w")
        if self.korvane:
            self.processes.append(self.korvane)
        self.korvane = subprocess.Popen([*prefix, KORVANE, *arguments], env=environment, stdout=self.korvane_log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.hook = Hook(hook)
        self.hook.connect()
        return self.hook

    def start_service_again(self, env=None):
        """The service, killed, started again on the configuration it saved."""
        endpoint = os.path.join(self.root, "service.sock")
        os.unlink(endpoint)
        with open(os.path.join(self.root, "service-again.log"), "w") as log:
            self.service = self.start([SERVICE, "--console", "--state-root", self.root], env=env,
                                      stdout=log, stderr=subprocess.STDOUT)
        self.assertTrue(wait_until(lambda: os.path.exists(endpoint), 15), "the service never listened again")

    def use(self, hook_path, process):
        """Talks to the window of process through its hook, and raises it."""
        self.hook.close()
        self.hook = Hook(hook_path)
        self.hook.connect()
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                               env=self.display.env, capture_output=True, text=True)
        for window in found.stdout.split():
            subprocess.run(["xdotool", "windowactivate", "--sync", window], env=self.display.env)

    def start_korvane_as_nobody(self, arguments):
        """korvane run by another local account, with a home of its own."""
        os.chmod(self.root, 0o755)
        home = os.path.join(self.root, "nobody")
        os.makedirs(home)
        os.chmod(home, 0o777)
        return self.start_korvane(arguments, home=home,
                                  prefix=("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"))

    def open_signed_in(self, arguments, password, env=None):
        """korvane started, welcomed and signed in, at its protocol list."""
        hook = self.start_korvane(arguments, env=env)
        self.dismiss("Welcome to Korvane!")
        self.sign_in(password)
        hook.wait_item("protocolList")
        return hook

    def watch_logs(self):
        """The logs window opened on the newest lines, followed live."""
        self.click("logsButton")
        self.hook.wait_text("Consult logs during interval")
        self.click_button("Keep watching logs in real time")
        self.click_button("OK")
        self.hook.wait_item("realtimeLabel")

    def click(self, target):
        """Clicks an item by name, or a text entry the hook gave."""
        rect = self.settled(target) if isinstance(target, str) else target
        self.display.xdotool("mousemove", str(rect["x"] + rect["w"] // 2), str(rect["y"] + rect["h"] // 2),
                             "click", "1")

    def settled(self, name):
        """The item's rectangle once it stopped moving (a window that is
        still being placed or maximized moves everything in it)."""
        where = lambda item: (item["x"], item["y"], item["w"], item["h"])
        last = self.hook.wait_item(name)
        for _ in range(50):
            time.sleep(0.1)
            now = self.hook.wait_item(name)
            if where(now) == where(last):
                return now
            last = now
        return last

    def click_button(self, text):
        self.click(self.hook.wait_text(text, exact=True))

    def dismiss(self, text, button="OK"):
        """Answers the box that shows text, and waits until it has gone. A
        notice the window closes itself meanwhile (the protocol it told of
        came back) needs no answer."""
        self.hook.wait_text(text)
        # A box that is still being placed can move away from under the
        # first click on a loaded machine: click again where it settled.
        for _ in range(4):
            if self.answered(text, button):
                return
        raise AssertionError("the box with %r stayed open (see %s)" % (text, self.shot("box-stayed-open")))

    def choose(self, combo, text):
        """Opens a combo box by name and clicks its entry text in the list
        that opens (not a label elsewhere that happens to say the same)."""
        where = lambda entry: (entry["x"], entry["y"])
        shown = lambda: [entry for entry in self.hook.texts() if entry["text"] == text]
        before = {where(entry) for entry in shown()}
        self.click(combo)
        entry = wait_until(lambda: next((e for e in shown() if where(e) not in before), None), 10, 0.2)
        if not entry:
            raise AssertionError("%s never offered %r" % (combo, text))
        self.click(entry)
        if not wait_until(lambda: where(entry) not in {where(e) for e in shown()}, 5):
            raise AssertionError("the list of %s stayed open" % combo)

    def replace_text(self, name, text):
        """Selects a field's text and types text over it."""
        self.click(name)
        self.display.xdotool("key", "ctrl+a", "BackSpace")
        if text:
            self.display.xdotool("type", "--delay", "20", text)

    def keys(self, *names):
        """Keys pressed one after the other, where the focus is."""
        self.display.xdotool("key", "--delay", "60", *names)

    def type_keys(self, text):
        """Text typed where the focus is, without a click."""
        self.display.xdotool("type", "--delay", "20", text)

    def at(self, name, accessible):
        """The focus reaches name, which a screen reader reads as accessible."""
        focus = self.hook.wait_focus(name)
        self.assertEqual(focus["accessibleName"], accessible, focus)
        return focus

    def framed(self, name):
        """The focus frame is drawn around name, the control with the keyboard."""
        control = self.hook.wait_focus(name)
        ring = self.hook.wait_item("focusRing")
        self.assertTrue(ring["x"] < control["x"] and ring["y"] < control["y"]
                        and ring["x"] + ring["w"] > control["x"] + control["w"]
                        and ring["y"] + ring["h"] > control["y"] + control["h"], (ring, control))

    def tab_to(self, name, most=40):
        """Tab until the focus is on name, as a person looks for a control."""
        for _ in range(most):
            if self.hook.focus().get("name") == name:
                return
            self.keys("Tab")
        self.hook.wait_focus(name, timeout=2)

    def type_into(self, name, text):
        self.click(name)
        self.display.xdotool("type", "--delay", "20", text)

    def sign_in(self, password, email="user@example.com"):
        """Types an account (the test account unless told) into the sign-in page and signs in."""
        self.type_into("emailField", email)
        self.type_into("passwordField", password)
        self.click("signInButton")

    def assert_no_file_holds(self, root, secrets, suffix=""):
        """No file under root (those ending in suffix) holds any of secrets; sockets are skipped."""
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not path.endswith(".sock") and path.endswith(suffix):
                    with open(path, "rb") as content:
                        text = content.read()
                    for secret in secrets:
                        self.assertNotIn(secret, text, path)

    def shot(self, name):
        return self.display.shot(self.id().split(".")[-1], name)

    def answered(self, text, button):
        """Clicks button where it is shown (a box the window closed itself
        has none): whether the box with text has gone within 2.5 s."""
        answer = self.hook.find_text(button, exact=True)
        if answer:
            self.click(answer)
        return wait_until(lambda: self.hook.find_text(text) is None, 2.5)

    def answer_while_shown(self, text, button="OK", timeout=60):
        """Answers the boxes that show text until none comes again within
        3 s: a protocol's retries tell each failed attempt. The window closes
        such a notice itself once the protocol is back, so one that goes
        meanwhile needs no answer."""
        started = time.monotonic()
        while wait_until(lambda: self.hook.find_text(text), 3, 0.2):
            if time.monotonic() - started > timeout:
                raise AssertionError("boxes with %r kept coming for %d s (see %s)"
                                     % (text, timeout, self.shot("boxes-kept-coming")))
            self.answered(text, button)

    def saved_again(self, button, *boxes):
        """Save (button) pressed until its dialog closes, each box the window
        shows meanwhile answered; what the window shows is told if it never
        closes."""
        def saved():
            self.click(button)
            if wait_until(lambda: not self.hook.item(button).get("visible"), 5, 0.05):
                return True
            for text in boxes:
                if self.hook.find_text(text):
                    self.dismiss(text)
            return False
        if wait_until(saved, 60, 0.5):
            return True
        self.tell_what_the_window_shows("save-not-taken")
        return False

    def tell_what_the_window_shows(self, name):
        """For a failure to be read: a screenshot, the window's texts, and the
        last lines the window and a restarted service printed."""
        self.shot(name)
        sys.stderr.write("the window shows: %r\n" % self.hook.texts())
        self.korvane_log.flush()
        for log in ("korvane.log", "service-again.log"):
            path = os.path.join(self.root, log)
            if os.path.exists(path):
                with open(path, errors="replace") as lines:
                    sys.stderr.write("%s ends with:\n%s\n" % (log, lines.read()[-4000:]))

    def status_of(self, protocol):
        return self.hook.item("statusBadge_" + protocol).get("text")

    def wait_status(self, protocol, status, timeout=20.0):
        if not wait_until(lambda: self.status_of(protocol) == status, timeout, 0.2):
            raise AssertionError("%s stayed %r, not %r" % (protocol, self.status_of(protocol), status))

    def wait_exit(self, timeout=20.0):
        try:
            return self.korvane.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("korvane did not end")

    def click_until_exit(self, button="OK", timeout=20.0):
        """Answers the last box of a run with button and returns the exit
        status. A box that is still being placed can move away from under
        the first click on a loaded machine: click again where it settled,
        while it is still shown."""
        entry = self.hook.wait_text(button, exact=True)
        for _ in range(4):
            if entry:
                self.click(entry)
            try:
                return self.korvane.wait(timeout / 4)
            except subprocess.TimeoutExpired:
                pass
            try:
                entry = self.hook.find_text(button, exact=True)
            except (OSError, ValueError):
                entry = None
        raise AssertionError("korvane did not end")
