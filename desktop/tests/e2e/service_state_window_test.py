"""What the attached window says about the service behind it: a service
stopped and a service killed read differently and leave every row's state
unknown; protocol messages wait for the signed-in window; signing out says
that the protocols stop, and signing in again runs them; Export stays off."""
import json
import os
import signal
import socket
import struct
import subprocess
import unittest

from window_harness import WindowTest, free_port, wait_until

PASSWORD = "state-pass"
STOPPED = "The Korvane service has stopped. Its protocols are not running"
LOST = "The connection to the Korvane service was lost. Reconnecting..."


def server(port):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                        "Holdings": 10},
            "Tags": [{"Name": "level", "CustomData": {"RegisterType": 4, "Address": 0}}]}


def modbus_answers(port):
    """Whether a Modbus client gets an answer from the port."""
    read = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-a", "1", "-r", "1", "-c", "1", "-t", "4",
                           "-1", "127.0.0.1"], capture_output=True, text=True, timeout=20)
    return read.returncode == 0


class Subscriber:
    """A client of the service of its own, reading its events."""

    def __init__(self, endpoint):
        self.sock = socket.socket(socket.AF_UNIX)
        # A protocol's retries come further apart each time, up to 30 s.
        self.sock.settimeout(120)
        self.sock.connect(endpoint)
        payload = json.dumps({"v": 1, "id": "1", "method": "events.subscribe", "params": {}}).encode()
        self.sock.sendall(struct.pack(">I", len(payload)) + payload)

    def receive(self):
        header = self.exactly(4)
        return json.loads(self.exactly(struct.unpack(">I", header)[0]))

    def exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def wait_failure(self, name):
        """Waits for a status of the protocol that the window would tell
        the user about."""
        while True:
            frame = self.receive()
            if frame.get("event") == "protocol.status" and frame["data"]["name"] == name and \
                    frame["data"]["status"] in ("Disconnected", "Error") and not frame["data"]["userRequested"]:
                return

    def close(self):
        self.sock.close()


class ServiceStateWindowTest(WindowTest):
    def start_gateway(self, protocols):
        self.env = self.account_stub()
        self.protocols = protocols
        return self.start_service(protocols, env=self.env)

    def restart_service(self):
        self.service.wait()
        return self.start_service(self.protocols, env=self.env)

    def assert_unknown(self, name, last):
        self.assertEqual(self.status_of(name), "Unknown")
        known_at = self.hook.wait_item("statusKnownAt_" + name)["text"]
        self.assertRegex(known_at, r"^Last known: %s at \d\d:\d\d:\d\d$" % last)
        self.assertFalse(self.hook.item("toggleButton_" + name)["enabled"])

    def test_a_stopped_and_a_killed_service_read_differently(self):
        port = free_port()
        endpoint = self.start_gateway({"Station": server(port)})
        self.sign_in_service(endpoint, PASSWORD)
        # The service is signed in already: the window opens on its list,
        # and Export (in process only) is off from the first moment.
        hook = self.start_korvane(["--service-endpoint", endpoint], env=self.env)
        hook.wait_item("protocolList")
        self.assertFalse(hook.item("exportButton")["enabled"])
        self.wait_status("Station", "Connected")
        self.assertFalse(hook.item("serviceState").get("visible"))

        self.service.send_signal(signal.SIGKILL)
        hook.wait_text(LOST)
        self.assert_unknown("Station", "Connected")
        self.assertIn("was lost", hook.item("serviceState").get("text", ""))
        self.assertIsNone(hook.find_text(STOPPED))
        self.shot("01-service-lost")
        self.dismiss(LOST)

        # Back on its socket: the window attaches again and knows again.
        self.restart_service()
        self.wait_status("Station", "Connected", timeout=60)
        hook.wait_item("serviceState", lambda item: not item.get("visible"))
        self.assertTrue(hook.item("toggleButton_Station")["enabled"])
        self.shot("02-service-back")

        # Stopped as an operator stops it: said so, not "lost".
        self.service_call(endpoint, "stop")
        hook.wait_text(STOPPED)
        self.assert_unknown("Station", "Connected")
        self.assertIn("is stopped", hook.item("serviceState").get("text", ""))
        self.assertIsNone(hook.find_text(LOST))
        self.shot("03-service-stopped")
        self.dismiss(STOPPED)
        self.assertFalse(hook.item("exportButton")["enabled"])

    def test_protocol_messages_wait_for_the_signed_in_window(self):
        blocked_port = free_port()
        held = socket.socket()
        held.bind(("127.0.0.1", blocked_port))
        held.listen()
        self.addCleanup(held.close)
        endpoint = self.start_gateway({"Blocked": server(blocked_port)})
        events = Subscriber(endpoint)
        self.addCleanup(events.close)
        hook = self.start_korvane(["--service-endpoint", endpoint], env=self.env)
        hook.wait_text("Welcome to Korvane!")
        # The service keeps failing to listen meanwhile: nothing of it over
        # the welcome box or the sign-in page.
        events.wait_failure("Blocked")
        self.dismiss("Welcome to Korvane!")
        events.wait_failure("Blocked")
        self.assertIsNone(hook.find_text("failed to start"))
        self.assertTrue(hook.item("loginPage")["visible"])
        self.shot("01-sign-in-page-quiet")

        self.sign_in(PASSWORD)
        hook.wait_item("protocolList")
        hook.wait_text("Protocol Blocked failed to start")
        self.shot("02-told-once-signed-in")

    def test_signing_out_says_the_protocols_stop_and_signing_in_runs_them(self):
        port = free_port()
        endpoint = self.start_gateway({"Station": server(port)})
        hook = self.open_signed_in(["--service-endpoint", endpoint], PASSWORD, env=self.env)
        self.wait_status("Station", "Connected")
        self.assertFalse(hook.item("exportButton")["enabled"])
        self.assertTrue(modbus_answers(port))

        self.click("logOutButton")
        hook.wait_text("Sign the Korvane service out?")
        hook.wait_text("stops every protocol it runs when it signs out")
        self.assertIsNone(hook.find_text("Do you want to save your changes?"))
        self.shot("01-sign-out-question")
        # Cancel keeps everything as it was.
        self.click_button("Cancel")
        self.assertTrue(wait_until(lambda: hook.find_text("Sign the Korvane service out?") is None, 10))
        self.assertTrue(hook.item("protocolList")["visible"])
        self.assertTrue(modbus_answers(port))

        self.click("logOutButton")
        self.dismiss("Sign the Korvane service out?", "Sign out and stop protocols")
        hook.wait_item("loginPage")
        self.assertTrue(wait_until(lambda: not modbus_answers(port), 20), "the service's protocols kept running")
        self.shot("02-signed-out")

        self.sign_in(PASSWORD)
        hook.wait_item("protocolList")
        self.wait_status("Station", "Connected")
        self.assertTrue(modbus_answers(port))
        self.assertFalse(hook.item("exportButton")["enabled"])
        self.shot("03-signed-in-again")


if __name__ == "__main__":
    unittest.main()
