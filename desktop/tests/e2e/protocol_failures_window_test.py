"""A protocol that fails the same way at every turn of its reconnect
back-off, against the real service: a Modbus server whose port another
program holds is told once, its row and the logs carry the rest, and it is
told again after it was connected in between."""
import subprocess
import time
import unittest

from window_harness import WindowTest, free_port, wait_until

PASSWORD = "failures-pass"
NOTICE = "Protocol Blocked failed to start"
# Listens on the port given until killed: the other program that holds it.
HOLDER = """
import socket, sys, time
held = socket.socket()
held.bind(("127.0.0.1", int(sys.argv[1])))
held.listen()
print("held", flush=True)
time.sleep(3600)
"""
# The back-off tries again at about 0, 2, 8, 19 and 44 s: five failures.
WATCHED_S = 60


class ProtocolFailuresWindowTest(WindowTest):
    def hold(self, port):
        holder = self.start(["/usr/bin/python3", "-c", HOLDER, str(port)], stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        return holder

    def notices_within(self, seconds, first_shot):
        """Counts the failure boxes shown within seconds, each answered as
        a person would; the first one is photographed."""
        told = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.hook.find_text(NOTICE, exact=True):
                told += 1
                if told == 1:
                    self.shot(first_shot)
                self.dismiss(NOTICE)
            time.sleep(0.3)
        return told

    def test_blocked_port_told_once_and_again_after_a_connection(self):
        port = free_port()
        holder = self.hold(port)
        self.endpoint = self.start_service(
            {"Blocked": {"Type": "Modbus TCP Server",
                         "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1", "Holdings": 10},
                         "Tags": []}},
            env=self.account_stub())
        self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)
        self.assertEqual(self.notices_within(WATCHED_S, "01-told-once"), 1)
        self.assertNotEqual(self.status_of("Blocked"), "Connected")
        self.shot("02-row-after-%ds" % WATCHED_S)

        # The port comes free: the back-off's next turn brings it up.
        holder.kill()
        holder.wait()
        self.wait_status("Blocked", "Connected", timeout=60)
        # The user stops it (no box for that), another program takes the
        # port, and the user starts it again: it fails anew, after having
        # been connected.
        self.click("toggleButton_Blocked")
        self.wait_status("Blocked", "Disconnected")
        self.assertIsNone(self.hook.find_text(NOTICE))
        self.hold(port)
        self.click("toggleButton_Blocked")
        self.hook.wait_text(NOTICE, exact=True, timeout=20)
        self.shot("03-told-again-after-connected")
        self.dismiss(NOTICE)


if __name__ == "__main__":
    unittest.main()
