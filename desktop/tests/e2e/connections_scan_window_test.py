"""The network scan from the window, as root in network namespaces the test
makes: one for the service and the window, joined by a veth to one with a
Modbus device and an MQTT broker; the scan's rows become a connection that
connects. Also a scan cancelled, and a machine with only loopback."""
import json
import os
import signal
import subprocess
import tempfile
import unittest

from window_harness import KORVANE, MODBUS_PEER, REST_STUB, WindowTest, wait_until

PASSWORD = "s3cret-pass"
SESSION = {"json": {"session": {"accessToken": "access-1", "accessTokenExpiresIn": 3600,
                                "refreshToken": "refresh-1",
                                "user": {"id": "u-1", "email": "user@example.com"}}}}
MODBUS_ROW = "10.77.0.2|modbus_tcp|502"
# Namespace and link names of this run: two runs side by side (a developer's
# and a check's) must not delete each other's.
RUN = str(os.getpid() % 100000)
WINDOW_SIDE, DEVICE_SIDE, LOOPBACK_ONLY = "kvA" + RUN, "kvB" + RUN, "kvC" + RUN
NAMESPACES = (WINDOW_SIDE, DEVICE_SIDE, LOOPBACK_ONLY)


def ip(*arguments):
    subprocess.run(["ip", *arguments], check=True)


@unittest.skipUnless(os.geteuid() == 0, "network namespaces need root")
class ConnectionsScanWindowTest(WindowTest):
    namespace = WINDOW_SIDE

    def setUp(self):
        for name in NAMESPACES:
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)
            ip("netns", "add", name)
        ip("link", "add", WINDOW_SIDE + "e", "type", "veth", "peer", "name", DEVICE_SIDE + "e")
        for name, address in ((WINDOW_SIDE, "10.77.0.1/28"), (DEVICE_SIDE, "10.77.0.2/28")):
            ip("link", "set", name + "e", "netns", name)
            ip("-n", name, "addr", "add", address, "dev", name + "e")
            ip("-n", name, "link", "set", name + "e", "up")
        for name in NAMESPACES:
            ip("-n", name, "link", "set", "lo", "up")
        super().setUp()

    def tearDown(self):
        super().tearDown()
        for name in NAMESPACES:
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)

    def start(self, arguments, env=None, **options):
        """Everything of the window's side runs in the test's namespace."""
        if arguments[0] != "ip":
            arguments = ["ip", "netns", "exec", self.namespace, *arguments]
        return super().start(arguments, env=env, **options)

    def start_devices(self):
        self.start(["ip", "netns", "exec", DEVICE_SIDE, "/usr/bin/python3", MODBUS_PEER, "--host", "10.77.0.2", "--port",
                    "502"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True).stdout.readline()
        broker = os.path.join(self.root, "mosquitto.conf")
        with open(broker, "w") as conf:
            conf.write("listener 1883 10.77.0.2\nallow_anonymous true\n")
        self.start(["ip", "netns", "exec", DEVICE_SIDE, "mosquitto", "-c", broker], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)

    def start_signed_in(self):
        stub = self.start(["/usr/bin/python3", REST_STUB, json.dumps({"POST /signin/email-password": [SESSION]})],
                          stdout=subprocess.PIPE, text=True)
        stub_port = json.loads(stub.stdout.readline())["port"]
        env = dict(self.display.env, KORVANE_AUTH_BASE_URL="http://127.0.0.1:%d" % stub_port)
        self.endpoint = self.start_service({}, env=env)
        hook = self.start_korvane(["--service-endpoint", self.endpoint],
                                  prefix=("ip", "netns", "exec", self.namespace))
        self.dismiss("Welcome to Korvane!")
        self.sign_in(PASSWORD)
        hook.wait_item("protocolList")
        self.click("newConnectionButton")
        hook.wait_text("Select Connection Type")
        return hook

    def scan(self, mode):
        self.click("scanModeBox")
        self.click(self.hook.wait_text(mode, exact=True))
        self.click("scanButton")

    def test_scan_into_a_connection(self):
        self.start_devices()
        hook = self.start_signed_in()
        self.scan("safe")
        hook.wait_text("Discovery Results", timeout=60)
        # Named as the wizard names the types, counted in words.
        hook.wait_text("10.77.0.2:502  •  Modbus TCP Client", exact=True)
        hook.wait_text("Will create Modbus TCP Client")
        hook.wait_text("10.77.0.2:1883  •  MQTT", exact=True)
        hook.wait_text("Will create MQTT")
        hook.wait_text("Scanned 1 subnet (safe mode")
        self.assertIsNone(hook.find_text("modbus_tcp"))
        self.shot("01-scan-results")
        self.click("resultTick_" + MODBUS_ROW)
        self.type_into("resultName_" + MODBUS_ROW, "pump")
        self.click("saveSelectedButton")
        hook.wait_text("Created 1 protocol. Skipped 0.")
        self.shot("02-created")
        self.dismiss("Created 1 protocol. Skipped 0.")
        self.wait_status("pump", "Disconnected")
        self.click("toggleButton_pump")
        self.wait_status("pump", "Connected")
        self.shot("03-pump-connected")
        answer = subprocess.run([KORVANE, "--service", "config", "--service-endpoint", self.endpoint],
                                capture_output=True, text=True, timeout=30)
        stored = json.loads(answer.stdout)["protocols"]["pump"]
        self.assertEqual((stored["Type"], stored["CustomData"]["Ip"], stored["CustomData"]["Port"]),
                         ("Modbus TCP Client", "10.77.0.2", 502))

    def test_scan_results_by_keys(self):
        """The results take the keys: the arrows choose a row, Space ticks
        it, Enter goes to its name, and a screen reader hears each row."""
        self.start_devices()
        hook = self.start_signed_in()
        self.scan("safe")
        hook.wait_text("Discovery Results", timeout=60)
        hook.wait_text("10.77.0.2:1883  •  MQTT", exact=True)
        focus = hook.focus
        self.assertEqual(hook.wait_focus("discoveryRows")["accessibleName"], "Found services")
        self.assertTrue(hook.item("discoveryRowsFocusFrame")["visible"])
        # Down until the Modbus row is the one with the keys.
        for _ in range(4):
            self.keys("Down")
            if wait_until(lambda: "Modbus TCP Client," in focus().get("accessibleName", ""), 2):
                break
        self.assertEqual(focus()["accessibleName"],
                         "10.77.0.2:502, Modbus TCP Client, will create Modbus TCP Client, not ticked")
        self.assertTrue(focus()["selected"])
        self.keys("space")
        hook.wait_item("resultTick_" + MODBUS_ROW, lambda item: item.get("checked"))
        self.keys("Return")
        hook.wait_focus("resultName_" + MODBUS_ROW)
        self.type_keys("pump")
        self.shot("01-result-named-by-keys")
        self.click("saveSelectedButton")
        hook.wait_text("Created 1 protocol. Skipped 0.")
        self.dismiss("Created 1 protocol. Skipped 0.")
        answer = subprocess.run([KORVANE, "--service", "config", "--service-endpoint", self.endpoint],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(json.loads(answer.stdout)["protocols"]["pump"]["Type"], "Modbus TCP Client")

    def test_scan_saved_while_the_service_is_stopped(self):
        """The results show they are being saved, keep the user's choice and
        stay open until the service took the protocol."""
        self.start_devices()
        hook = self.start_signed_in()
        self.scan("safe")
        hook.wait_text("Will create Modbus TCP Client", timeout=60)
        self.click("resultTick_" + MODBUS_ROW)
        self.type_into("resultName_" + MODBUS_ROW, "pump")
        os.killpg(self.service.pid, signal.SIGSTOP)
        try:
            self.click("saveSelectedButton")
            hook.wait_item("discoverySavingMessage")
            self.assertFalse(hook.item("saveSelectedButton")["enabled"], "a second save could start")
            self.keys("Escape")
            self.assertFalse(wait_until(lambda: not hook.item("saveSelectedButton").get("visible"), 1),
                             "the results closed while saving")
            self.assertTrue(hook.item("resultTick_" + MODBUS_ROW)["checked"])
            self.assertEqual(hook.item("resultName_" + MODBUS_ROW)["text"], "pump")
            self.shot("01-results-saving")
        finally:
            os.killpg(self.service.pid, signal.SIGCONT)
        self.dismiss("Created 1 protocol. Skipped 0.")
        self.assertTrue(wait_until(lambda: not hook.item("saveSelectedButton").get("visible"), 10),
                        "the results stayed open once the service took the protocol")
        self.wait_status("pump", "Disconnected")
        answer = subprocess.run([KORVANE, "--service", "config", "--service-endpoint", self.endpoint],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(sorted(json.loads(answer.stdout)["protocols"]), ["pump"])

    def test_scan_cancelled(self):
        hook = self.start_signed_in()
        self.scan("deep")
        hook.wait_text("% complete")
        self.shot("01-scanning")
        self.click("cancelScanButton")
        self.assertTrue(wait_until(lambda: hook.item("scanButton")["enabled"], 60), "the scan never ended")
        self.shot("02-cancelled")
        self.assertIsNone(hook.find_text("Discovery Results"))
        self.assertIsNone(hook.find_text("Discovery cancelled"))

    def test_only_loopback(self):
        self.namespace = LOOPBACK_ONLY
        hook = self.start_signed_in()
        self.scan("safe")
        hook.wait_text("No authorized local IPv4 subnet found.")
        self.shot("01-no-subnet")


if __name__ == "__main__":
    unittest.main()
