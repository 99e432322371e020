"""How the window starts and ends when things around it are not as usual:
another runtime holding the lock without answering, a desktop with no
system tray, and a saved session that cannot be restored."""
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

from window_harness import WindowTest, brightest, wait_until


class AnotherRuntimeTest(WindowTest):
    def test_a_live_lock_holder_without_socket_is_another_runtime(self):
        lock_dir = os.path.join(self.root, "runtime")
        os.makedirs(lock_dir)
        holder = self.start(["sleep", "60"])
        with open(os.path.join(lock_dir, "runtime.lock"), "w") as lock:
            lock.write("%d\nkorvane_service\n%s\n" % (holder.pid, socket.gethostname()))
        started = time.monotonic()
        hook = self.start_korvane(["--service-endpoint", os.path.join(lock_dir, "service.sock")])
        hook.wait_text("Another Korvane runtime, such as the service, is starting or running", timeout=30)
        # The choice waited for the holder's socket before it gave up.
        self.assertGreaterEqual(time.monotonic() - started, 9.5)
        self.shot("01-another-runtime")
        self.assertEqual(self.click_until_exit("OK"), 3)


class OverLongEndpointTest(WindowTest):
    def test_an_endpoint_no_socket_can_have_is_refused(self):
        lock_dir = os.path.join(self.root, "runtime")
        os.makedirs(lock_dir)
        endpoint = os.path.join(lock_dir, "s" * 120 + ".sock")
        hook = self.start_korvane(["--service-endpoint", endpoint])
        hook.wait_text("Could not connect to the Korvane service: " + endpoint)
        hook.wait_text("a local socket path holds at most 107 bytes")
        self.shot("01-endpoint-too-long")
        # Not a quiet run in this process under the endpoint's directory.
        self.assertFalse(os.path.exists(os.path.join(lock_dir, "runtime.lock")))
        self.assertEqual(self.click_until_exit("OK"), 3)


class StallingFirstHello:
    """A socket in front of the service that leaves the first request it
    gets unanswered and passes every later connection through."""

    def __init__(self, path, upstream):
        self.upstream = upstream
        self.stalled = []
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        self.listener.listen()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        first = connection.recv(65536)
        if not first:  # a probe: connected and went
            connection.close()
            return
        if not self.stalled:
            self.stalled.append(connection)  # held open, never answered
            return
        service = socket.socket(socket.AF_UNIX)
        service.connect(self.upstream)
        service.sendall(first)
        threading.Thread(target=self.pump, args=(service, connection), daemon=True).start()
        self.pump(connection, service)

    @staticmethod
    def pump(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()
        for connection in self.stalled:
            connection.close()


class AttachRetryTest(WindowTest):
    def test_an_attach_that_times_out_is_tried_again(self):
        endpoint = self.start_service({})
        front = StallingFirstHello(os.path.join(self.root, "front.sock"), endpoint)
        self.addCleanup(front.close)
        started = time.monotonic()
        hook = self.start_korvane(["--service-endpoint", os.path.join(self.root, "front.sock")])
        hook.wait_text("Connecting to the background service…")
        self.shot("01-connecting")
        hook.wait_text("Waiting for the background service to finish loading…", timeout=20)
        # The first attempt had its full time before it gave way.
        self.assertGreaterEqual(time.monotonic() - started, 9.5)
        self.shot("02-waiting-to-retry")
        # The next attempt goes through, and the window opens attached.
        hook.wait_item("loginPage", timeout=20)
        self.dismiss("Welcome to Korvane!")
        self.assertIsNone(hook.find_text("Could not connect"))


class StartUpDialogLookTest(WindowTest):
    def test_the_start_up_dialog_looks_like_the_program(self):
        endpoint = self.start_service({})
        front = StallingFirstHello(os.path.join(self.root, "front.sock"), endpoint)
        self.addCleanup(front.close)
        hook = self.start_korvane(["--service-endpoint", os.path.join(self.root, "front.sock")])
        hook.wait_text("Connecting to the background service…")
        dialog = self.settled("startUpDialog")
        shot = self.shot("01-start-up-dialog")
        # The program's own font, as the window after it has.
        self.assertEqual(dialog["fontFamily"], "Helvetica Neue", dialog)
        # Its icon, not the window manager's generic one.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.korvane.pid)],
                               env=self.display.env, capture_output=True, text=True).stdout.split()
        self.assertTrue(found)
        for window in found:
            icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=self.display.env,
                                  capture_output=True, text=True).stdout
            self.assertIn("Icon (", icon, window)
        # Dark to its frame's edge: no light resize handle under it.
        below = {"x": dialog["x"] + 40, "y": dialog["y"] + dialog["h"], "w": dialog["w"] - 80, "h": 6}
        self.assertLess(brightest(shot, below), 0.6, below)


class NotInTheAccessListTest(WindowTest):
    def test_an_account_without_access_is_told_so(self):
        endpoint = self.start_service({})
        # Another local account: it may reach the socket, not use the service.
        hook = self.start_korvane_as_nobody(["--service-endpoint", endpoint])
        # The service closes on a peer without a role before any answer: the
        # window names the access list, not a failed connection.
        hook.wait_text("The Korvane service is running, but this account is not allowed to use it", timeout=30)
        hook.wait_text("Ask an administrator to add this account to the service's access list.")
        self.assertIsNone(hook.find_text("Could not connect to the Korvane service"))
        self.shot("01-not-allowed")
        self.assertEqual(self.click_until_exit("OK"), 3)


class SavedSessionNotRestoredTest(WindowTest):
    def test_a_saved_session_that_cannot_be_restored_is_said_with_why(self):
        # Signed in once without a service: the session is saved.
        lock_dir = os.path.join(self.root, "runtime")
        os.makedirs(lock_dir)
        arguments = ["--service-endpoint", os.path.join(lock_dir, "service.sock")]
        self.open_signed_in(arguments, "restore-pass", env=self.account_stub())
        os.killpg(self.korvane.pid, signal.SIGKILL)
        self.korvane.wait()

        # Started again against an account service whose name resolves to
        # nothing, then against one that takes the connection and never
        # answers: the restore ends within its bound (10 s), and the sign-in
        # page says why.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        for number, (address, why) in enumerate(
                (("https://accounts.korvane.invalid", "Host accounts.korvane.invalid not found"),
                 ("http://127.0.0.1:%d" % silent.getsockname()[1], "Synchronous request timed out")), start=1):
            with self.subTest(address):
                started = time.monotonic()
                hook = self.start_korvane(arguments, env=dict(self.display.env, KORVANE_AUTH_BASE_URL=address))
                self.dismiss("Welcome to Korvane!")
                hook.wait_item("loginPage")
                hook.wait_text("Your saved session could not be restored (%s). Sign in again." % why, exact=True,
                               timeout=30)
                # With room for a loaded machine.
                self.assertLess(time.monotonic() - started, 30)
                self.assertFalse(hook.item("restoreState").get("visible"), hook.item("restoreState"))
                self.shot("%02d-restore-failed-said" % number)
                os.killpg(self.korvane.pid, signal.SIGKILL)
                self.korvane.wait()


class NoTrayTest(WindowTest):
    tray = False

    def test_closing_without_a_tray_quits(self):
        lock_dir = os.path.join(self.root, "runtime")
        os.makedirs(lock_dir)
        self.start_korvane(["--service-endpoint", os.path.join(lock_dir, "service.sock")])
        self.dismiss("Welcome to Korvane!")
        self.hook.wait_item("loginPage")
        # Hidden for good would leave no way back: closing quits instead.
        window = self.hook.item("mainWindow")
        # The close button at the right end of the window manager's title bar.
        self.display.xdotool("mousemove", str(window["x"] + window["w"] - 10), str(window["y"] - 10), "click", "1")
        self.assertEqual(self.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
