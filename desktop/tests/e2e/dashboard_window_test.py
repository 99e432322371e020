"""The MQTT dashboard as a person gets it: signed in at the account stub,
the window's view model generates, compiles and uploads the page of an MQTT
protocol (the links editor's save will start it; the test hook does here),
and the uploaded file, shown in a window of its own, follows a real broker.
Attached to the service the run is refused and the stub hears nothing."""
import base64
import json
import os
import subprocess
import unittest

import in_process_window_test as journey
from window_harness import BUILD, SOURCE, Lines, WindowTest, free_port, wait_until

STUB = os.path.join(SOURCE, "desktop/tests/dashboard_stub.py")
VIEWER = os.path.join(BUILD, "desktop/tests/kv_dashboard_view/kv_dashboard_view")
PASSWORD = "dash-pass"
BROKER_PASSWORD = "broker-secret"
GENERATE = "/v1/generate_dashboard_assets"
UPLOAD = "/v1/upload_dashboard_rcc"


def mqtt(port):
    tag = lambda topic, unit: {"DashboardMode": "Include", "Variable": topic, "Unit": unit}
    return {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "korvane-dash",
                                           "MqttDashboardEnabled": True},
            "Tags": [{"Name": "Temperature", "CustomData": tag("plant/temperature", "°C")},
                     {"Name": "Pressure", "CustomData": tag("plant/pressure", "bar")}]}


class DashboardWindowTest(WindowTest):
    write = journey.InProcessWindowTest.write
    choose_file = journey.InProcessWindowTest.choose_file

    def start_stub(self):
        script = {"POST /signin/email-password": [journey.SESSION],
                  "POST " + GENERATE: [{"page": True}], "POST " + UPLOAD: [{"status": 200, "json": {}}]}
        stub = self.start(["/usr/bin/python3", STUB, json.dumps(script)], stdout=subprocess.PIPE, text=True)
        port = json.loads(stub.stdout.readline())["port"]
        self.requests = Lines(stub.stdout)
        url = "http://127.0.0.1:%d" % port
        return dict(self.display.env, KORVANE_AUTH_BASE_URL=url, KORVANE_GENERATE_DASHBOARD_ASSETS_URL=url + GENERATE,
                    KORVANE_UPLOAD_DASHBOARD_RCC_URL=url + UPLOAD)

    def start_broker(self):
        port = free_port()
        self.start(["mosquitto", "-p", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: subprocess.run(["mosquitto_pub", "-p", str(port), "-t", "probe", "-m", "1"],
                                                          stderr=subprocess.DEVNULL).returncode == 0, 10))
        return port

    def test_generated_dashboard_shows_live_values(self):
        env = self.start_stub()
        broker = self.start_broker()
        # Nobody answers at this endpoint: the gateway runs in the window's process.
        os.makedirs(os.path.join(self.root, "runtime"))
        os.makedirs(os.path.join(self.root, "tmp"))
        env["TMPDIR"] = os.path.join(self.root, "tmp")
        hook = self.start_korvane(["--service-endpoint", os.path.join(self.root, "runtime", "service.sock")], env=env)
        self.dismiss("Welcome to Korvane!")
        self.sign_in(PASSWORD)
        hook.wait_item("protocolList")
        plant = dict(mqtt(broker))
        plant["CustomData"] = dict(plant["CustomData"], User="operator", Pass=BROKER_PASSWORD)
        self.choose_file("importButton", self.write("plant.json", json.dumps({"Plant": plant})))
        self.wait_status("Plant", "Disconnected")

        # Two starts in a row: the second finds the first running.
        hook.ask({"cmd": "signals"})
        for _ in range(2):
            self.assertEqual(hook.ask({"cmd": "invoke", "method": "StartGenerateAndUploadMqttDashboard",
                                       "args": ["Plant"]}), {"queued": True})
        finished = []
        starts = []

        def collect():
            for entry in hook.ask({"cmd": "signals"})["signals"]:
                (finished if entry["signal"] == "mqttDashboardSaveFinished" else starts).append(entry["argument"])
            return finished
        self.assertTrue(wait_until(collect, 20, 0.2), "the run never ended")
        self.assertEqual([json.loads(entry) for entry in finished], [{"ok": True}])
        starts = [json.loads(entry.split(" ", 1)[1]) for entry in starts if entry.startswith("Start")]
        self.assertEqual(starts, [{"ok": True, "dashboardSaving": True},
                                  {"ok": False, "dashboardSaving": True,
                                   "error": "Dashboard save is already running."}])
        self.shot("01-saved")

        upload = self.requests.wait(lambda line: json.loads(line)["path"] == UPLOAD)
        self.assertTrue(upload)
        upload = json.loads(upload)
        self.assertEqual(upload["headers"]["authorization"], "Bearer access-1")
        self.assertEqual(upload["headers"]["x-file-name"], "u-1.rcc")
        rcc = os.path.join(self.root, "uploaded.rcc")
        with open(rcc, "wb") as file:
            file.write(base64.b64decode(json.loads(upload["body"])["payload_base64"]))

        # The compile directory, with the broker password in it, is gone.
        self.assertEqual(os.listdir(env["TMPDIR"]), [])

        viewer = self.start([VIEWER, rcc, ":/dashboard/Dashboard.qml"], stdout=subprocess.PIPE, text=True)
        shown = Lines(viewer.stdout)
        self.assertTrue(shown.wait(lambda line: line == "shown"), "the page was not shown")
        self.assertTrue(wait_until(lambda: self.display_has_window("Dashboard"), 10))
        for topic, value in (("plant/temperature", "21.5"), ("plant/pressure", "1.013")):
            self.assertTrue(wait_until(lambda: self.publish(broker, topic, value) and shown.wait(
                lambda line: line == "value %s %s" % (topic, value), 1), 10), topic)
        self.shot("02-dashboard-live")
        self.publish(broker, "plant/temperature", "23.75")
        self.assertTrue(shown.wait(lambda line: line == "value plant/temperature 23.75"))
        self.shot("03-dashboard-updated")

        # Neither the session's token nor the broker password reached a log file.
        self.assert_no_file_holds(self.root, [b"access-1", BROKER_PASSWORD.encode()], suffix=".log")

    def test_attached_window_is_refused(self):
        env = self.start_stub()
        # The service connects its MQTT protocol at once: to a broker that is there.
        endpoint = self.start_service({"Plant": mqtt(self.start_broker())}, env=env)
        hook = self.start_korvane(["--service-endpoint", endpoint], env=env)
        self.dismiss("Welcome to Korvane!")
        self.sign_in(PASSWORD)
        hook.wait_item("protocolList")
        hook.ask({"cmd": "signals"})
        hook.ask({"cmd": "invoke", "method": "StartGenerateAndUploadMqttDashboard", "args": ["Plant"]})
        answer = wait_until(lambda: next((entry["argument"] for entry in hook.ask({"cmd": "signals"})["signals"]
                                          if entry["signal"] == "returned"), None), 10, 0.2)
        self.assertEqual(json.loads(answer.split(" ", 1)[1]),
                         {"ok": False, "error": "Dashboard generation needs a session held by this application, "
                                                "which is not the case while attached to the Korvane service."})
        self.shot("04-attached-refused")
        wait_until(lambda: False, 1)
        self.assertEqual([json.loads(line)["path"] for line in self.requests.lines], ["/signin/email-password"])

    def publish(self, port, topic, value):
        return subprocess.run(["mosquitto_pub", "-p", str(port), "-t", topic, "-m", value]).returncode == 0

    def display_has_window(self, title):
        found = subprocess.run(["xdotool", "search", "--name", title], env=self.display.env,
                               stdout=subprocess.PIPE, text=True)
        return found.returncode == 0 and found.stdout.strip() != ""


if __name__ == "__main__":
    unittest.main()
