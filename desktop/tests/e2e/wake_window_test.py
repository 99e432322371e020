"""The window on a machine where the service is installed: it waits for the
service, waking it through its socket, and shows how long that takes. Run
as root in a private mount namespace (tmpfs over /run and over
/etc/systemd/system), so the machine's own paths are free to use."""
import os
import select
import socket
import subprocess
import time
import unittest

from window_harness import SERVICE, WindowTest, wait_until

RUN = "/run/korvane"


def private_machine_paths():
    for target in ("/run", "/etc/systemd/system"):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", target], check=True)
    os.makedirs(RUN)
    with open("/etc/systemd/system/korvane.service", "w") as unit:
        unit.write("[Service]\nExecStart=%s --wake\n" % SERVICE)


class WakeWindowTest(WindowTest):
    def setUp(self):
        super().setUp()
        private_machine_paths()

    def texts_seen_until(self, name, timeout):
        """Every text shown, with when it was first seen, looked at as often
        as the window answers, until the named item shows."""
        seen = {}
        deadline = time.monotonic() + timeout
        while not self.hook.item(name).get("visible"):
            self.assertLess(time.monotonic(), deadline, "%s never showed" % name)
            for entry in self.hook.texts():
                seen.setdefault(entry["text"], time.monotonic())
        return seen

    def labels(self):
        return [entry["text"] for entry in self.hook.texts()]

    def test_closing_the_wait_ends_with_status_3(self):
        hook = self.start_korvane([])
        hook.wait_text("Starting the background service…")
        self.shot("01-waiting")
        self.click_button("Close")
        self.assertEqual(self.wait_exit(), 3)

    def test_closing_during_a_wake_does_not_wait_for_it(self):
        # The service manager's side of the wake socket, played here: it
        # takes each wake request and never answers.
        wake = socket.socket(socket.AF_UNIX)
        wake.bind(os.path.join(RUN, "wake.sock"))
        wake.listen()
        self.addCleanup(wake.close)
        hook = self.start_korvane([])
        hook.wait_text("Starting the background service…")
        entry = hook.wait_text("Close", exact=True)
        self.assertTrue(select.select([wake], [], [], 20)[0], "no wake came")
        request, _ = wake.accept()
        self.addCleanup(request.close)
        woken = time.monotonic()
        self.click(entry)
        self.assertEqual(self.wait_exit(), 3)
        # A wake waits 2 s for its answer; the closed window did not.
        self.assertLess(time.monotonic() - woken, 1.9)

    def answer_the_wait_once(self):
        """A service that answers the wait's probe and is gone at once. Its
        queue holds that one connection, never taken, so no later probe gets
        in before the name is gone."""
        self.hook.wait_text("Starting the background service…")
        path = os.path.join(RUN, "service.sock")
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
        listener.listen(0)
        self.assertTrue(select.select([listener], [], [], 20)[0], "the wait never probed")
        os.unlink(path)
        listener.close()

    def test_a_service_gone_after_the_wait_is_not_answering(self):
        hook = self.start_korvane([])
        self.answer_the_wait_once()
        hook.wait_text("The installed service is not answering. Open Korvane again after it finishes stopping, "
                       "or restart the service.")
        self.shot("01-not-answering")
        self.assertEqual(self.click_until_exit("OK"), 3)

    def test_the_dialog_keeps_answering_while_the_runtime_is_chosen(self):
        # A live process holds the runtime lock: the choice after the wait
        # waits its whole time-out for that runtime's socket.
        holder = self.start(["sleep", "60"])
        with open(os.path.join(RUN, "runtime.lock"), "w") as lock:
            lock.write("%d\nkorvane_service\n%s\n" % (holder.pid, socket.gethostname()))
        hook = self.start_korvane([])
        self.answer_the_wait_once()
        hook.wait_text("Loading your saved session…")
        self.assertIsNone(hook.find_text("Close", exact=True), "the loading state has no cancel button")
        self.shot("01-loading")
        # Still answering (and painting) seconds into the choice.
        time.sleep(3)
        self.assertTrue(hook.find_text("Loading your saved session…"), [e["text"] for e in hook.texts()])
        hook.wait_text("Another Korvane runtime, such as the service, is starting or running", timeout=20)
        self.assertEqual(self.click_until_exit("OK"), 3)

    def test_a_late_service_is_woken_and_attached(self):
        # The service manager's part: hold the wake socket and start the
        # service, 12 s late, on the first wake request.
        late = "sleep 12; exec %s --wake --console --state-root %s" % (SERVICE, RUN)
        self.start(["systemd-socket-activate", "-l", os.path.join(RUN, "wake.sock"), "sh", "-c", late],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(RUN, "wake.sock")), 10))
        started = time.monotonic()
        hook = self.start_korvane([])
        hook.wait_text("Starting the background service…")
        self.shot("01-starting")
        hook.wait_text("The background service is taking longer than usual to start.", timeout=15)
        self.assertGreaterEqual(time.monotonic() - started, 9.5)
        self.shot("02-taking-longer")
        # Woken, answered and attached: the window opens on its sign-in page,
        # and each message on the way stayed up long enough to be read.
        seen = self.texts_seen_until("loginPage", timeout=30)
        shown = time.monotonic()
        loading = seen.get("Loading your saved session…")
        connecting = seen.get("Connecting to the background service…")
        self.assertTrue(loading and connecting, sorted(seen))
        # Each line stays half a second; the window is asked all the while,
        # so half of that is left even when its answers come slowly.
        self.assertGreaterEqual(connecting - loading, 0.25)
        self.assertGreaterEqual(shown - connecting, 0.25)
        self.assertGreaterEqual(shown - started, 12)
        self.dismiss("Welcome to Korvane!")
        self.shot("03-attached")


if __name__ == "__main__":
    unittest.main()
