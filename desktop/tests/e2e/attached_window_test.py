"""The window attached to the real service: sign-in at the account stub,
the live list, connect and disconnect, and what the window says when a
protocol fails, drops, or the service goes away."""
import json
import os
import signal
import socket
import subprocess
import time
import unittest

from window_harness import MODBUS_PEER, REST_STUB, WindowTest, free_port, wait_until

PASSWORD = "s3cret-pass"
SESSION = {"json": {"session": {"accessToken": "access-1", "accessTokenExpiresIn": 3600,
                                "refreshToken": "refresh-1",
                                "user": {"id": "u-1", "email": "user@example.com"}}}}
WRONG = {"json": {"error": "invalid-email-password"}}


def server(port):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                        "Holdings": 10},
            "Tags": [{"Name": "level", "CustomData": {"RegisterType": 4, "Address": 0}}]}


def client(port):
    return {"Type": "Modbus TCP Client", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                        "PollingTime": "200"},
            "Tags": [{"Name": "value", "CustomData": {"RegisterType": 4, "Address": 0}}]}


class AttachedWindowTest(WindowTest):
    def start_peers(self):
        self.stub = self.start(["/usr/bin/python3", REST_STUB,
                                json.dumps({"POST /signin/email-password": [WRONG, SESSION]})],
                               stdout=subprocess.PIPE, text=True)
        stub_port = json.loads(self.stub.stdout.readline())["port"]
        self.peer = self.start(["/usr/bin/python3", MODBUS_PEER, "--port", "0"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
        self.peer_port = int(self.peer.stdout.readline().split()[1])
        self.station_port = free_port()
        self.blocked_port = free_port()
        env = dict(self.display.env, KORVANE_AUTH_BASE_URL="http://127.0.0.1:%d" % stub_port)
        return self.start_service({"Station": server(self.station_port),
                                   "Blocked": server(self.blocked_port),
                                   "Reader": client(self.peer_port)}, env=env)

    def test_attached_journey(self):
        endpoint = self.start_peers()
        hook = self.start_korvane(["--service-endpoint", endpoint])
        hook.wait_text("Welcome to Korvane!")
        self.shot("01-welcome")
        self.dismiss("Welcome to Korvane!")

        self.sign_in("wrong")
        hook.wait_text("Wrong e-mail or password.")
        self.shot("02-wrong-password")
        self.assertIsNone(hook.find_text(" protocols"))
        self.click("passwordField")
        self.display.xdotool("key", "ctrl+a", "BackSpace")
        self.display.xdotool("type", "--delay", "20", PASSWORD)
        self.click("signInButton")
        hook.wait_item("protocolList")
        # The service connected its saved protocols when it loaded them.
        for name in ("Blocked", "Reader", "Station"):
            self.wait_status(name, "Connected")
        self.shot("03-signed-in-list")

        read = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(self.station_port), "-a", "1", "-r", "1", "-c",
                               "1", "-t", "4", "-1", "127.0.0.1"], capture_output=True, text=True, timeout=20)
        self.assertEqual(read.returncode, 0, read.stdout + read.stderr)
        self.assertIn("[1]:", read.stdout)

        # The user's own disconnects say nothing.
        self.click("toggleButton_Station")
        self.click("toggleButton_Blocked")
        self.wait_status("Station", "Disconnected")
        self.wait_status("Blocked", "Disconnected")
        self.assertIsNone(hook.find_text("lost connection"))
        self.shot("04-user-disconnected")

        # Someone else takes the port meanwhile.
        held = socket.socket()
        held.bind(("127.0.0.1", self.blocked_port))
        held.listen()
        # The server drivers report a failed listen as a connection that
        # went down, not as an error status: started again by the user and
        # never up since, it failed to start rather than lost a connection.
        self.click("toggleButton_Blocked")
        hook.wait_text("Protocol Blocked failed to start")
        self.shot("05-blocked-failed")
        # Its retries take the port once it is free again.
        held.close()
        self.answer_while_shown("Protocol Blocked failed to start")
        self.wait_status("Blocked", "Connected")

        self.click("toggleButton_Station")
        self.wait_status("Station", "Connected")
        self.peer.kill()
        hook.wait_text("Protocol Reader lost connection", timeout=30)
        self.shot("06-reader-lost")
        # The device comes back on its port and the client finds it again.
        self.peer = self.start(["/usr/bin/python3", MODBUS_PEER, "--port", str(self.peer_port)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.peer.stdout.readline()
        self.answer_while_shown("Protocol Reader lost connection")
        self.wait_status("Reader", "Connected", timeout=30)

        # The password went to the service and the account service only.
        self.assert_no_file_holds(self.root, [PASSWORD.encode()])

        self.service.send_signal(signal.SIGKILL)
        hook.wait_text("The connection to the Korvane service was lost. Reconnecting...", timeout=20)
        self.shot("07-service-lost")

    def start_signed_in(self):
        endpoint = self.start_peers()
        hook = self.start_korvane(["--service-endpoint", endpoint])
        self.dismiss("Welcome to Korvane!")
        self.sign_in(PASSWORD)  # the stub refuses the first attempt
        hook.wait_text("Wrong e-mail or password.")
        self.click("passwordField")
        self.display.xdotool("key", "ctrl+a", "BackSpace")
        self.display.xdotool("type", "--delay", "20", PASSWORD)
        self.click("signInButton")
        hook.wait_item("protocolList")
        return endpoint, hook

    def test_attached_export_logs_and_quit(self):
        endpoint, hook = self.start_signed_in()
        self.wait_status("Station", "Connected")
        # The service keeps the configuration; this window may not export it.
        self.assertFalse(hook.item("exportButton")["enabled"])

        # A change the service audits, then its logs, read without the
        # folder question once its writer has flushed them (every 2 s).
        self.click("toggleButton_Station")
        self.wait_status("Station", "Disconnected")
        time.sleep(2.5)
        self.click("logsButton")
        hook.wait_text("Consult logs during interval")
        self.click_button("OK")
        hook.wait_item("logsWindow")
        shown = wait_until(lambda: "protocol.setConnected" in hook.item("logView")["text"], 10)
        self.shot("01-service-logs")
        self.assertTrue(shown, "the service's audit line never showed")

        self.click("quitButton")
        hook.wait_text("Korvane is running as a background service.")
        self.shot("02-quit-question")
        self.click_button("Keep running")
        self.assertEqual(self.wait_exit(), 0)
        probe = subprocess.run([os.environ["KORVANE_BUILD_DIR"] + "/korvane", "--service", "status",
                                "--service-endpoint", endpoint], capture_output=True, text=True, timeout=30)
        self.assertEqual(probe.returncode, 0, probe.stderr)

        # Again, and this time the service stops too.
        hook = self.start_korvane(["--service-endpoint", endpoint])
        hook.wait_item("protocolList")
        self.click("quitButton")
        hook.wait_text("Korvane is running as a background service.")
        self.click_button("Stop service")
        self.assertEqual(self.wait_exit(), 0)
        self.assertTrue(wait_until(lambda: self.service.poll() is not None, 30), "the service kept running")


if __name__ == "__main__":
    unittest.main()
