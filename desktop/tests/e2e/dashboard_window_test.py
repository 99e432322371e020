"""The MQTT dashboard as a person gets it: signed in at the account stub,
"Save Dashboard" in the links editor of an MQTT protocol, the last history
source chosen in the dashboard tag selection, and the window's view model
generates, compiles and uploads the page; the uploaded file, shown in a
window of its own, follows a real broker. Attached to the service the run is
refused and the stub hears nothing but the sign-in."""
import base64
import json
import os
import signal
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
    """The dashboard's protocol: both tags shown and linked to SQL tags;
    the pressure tag's history source is left for the user to choose."""
    def tag(topic, unit, history):
        settings = {"DashboardMode": "Include", "Variable": topic, "Unit": unit}
        if history == "temperature":
            settings.update(DashboardHistoryProtocol="History", DashboardHistoryTag=history)
        return {"Name": topic.split("/")[1].capitalize(), "CustomData": settings,
                "Links": [{"DestinationProtocol": "History", "DestinationTag": history}]}
    return {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "korvane-dash",
                                           "MqttDashboardEnabled": True},
            "Tags": [tag("plant/temperature", "°C", "temperature"), tag("plant/pressure", "bar", "pressure")]}


# Where the two tags' history is kept; it need not be reachable.
HISTORY = {"Type": "SQL Database", "CustomData": {"Ip": "127.0.0.1", "Port": "1", "Database": "plant"},
           "Tags": [{"Name": "temperature"}, {"Name": "pressure"}]}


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
        hook = self.open_signed_in(["--service-endpoint", os.path.join(self.root, "runtime", "service.sock")],
                                   PASSWORD, env=env)
        plant = dict(mqtt(broker))
        plant["CustomData"] = dict(plant["CustomData"], User="operator", Pass=BROKER_PASSWORD)
        self.choose_file("importButton", self.write("plant.json", json.dumps({"Plant": plant, "History": HISTORY})))
        self.wait_status("Plant", "Disconnected")

        self.open_selection()
        hook.wait_text("Select which linked SQL tag provides this trend's history.")
        hook.wait_text("Configuration required", exact=True)
        self.shot("01-history-source-missing")
        self.choose("dashboardHistory_Pressure", "History / pressure")
        hook.wait_text("Ready to save", exact=True)
        self.shot("02-ready-to-save")
        self.click("dashboardSelectionSaveButton")
        hook.wait_text("Dashboard saved.", exact=True, timeout=30)
        self.assertFalse(hook.item("dashboardSelectionSaveButton").get("visible"))
        self.shot("03-saved")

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
        self.shot("04-dashboard-live")
        self.publish(broker, "plant/temperature", "23.75")
        self.assertTrue(shown.wait(lambda line: line == "value plant/temperature 23.75"))
        self.shot("05-dashboard-updated")

        # Neither the session's token nor the broker password reached a log file.
        self.assert_no_file_holds(self.root, [b"access-1", BROKER_PASSWORD.encode()], suffix=".log")

    def test_attached_window_is_refused(self):
        endpoint = self.attached_and_ready_to_save()
        self.click("dashboardSelectionSaveButton")
        self.assert_refused_after_the_commit(endpoint, "06-attached-refused")
        wait_until(lambda: False, 1)
        self.assertEqual([json.loads(line)["path"] for line in self.requests.lines], ["/signin/email-password"])

    def test_attached_window_goes_on_while_the_commit_is_answered(self):
        endpoint = self.attached_and_ready_to_save()
        os.killpg(self.service.pid, signal.SIGSTOP)
        try:
            self.click("dashboardSelectionSaveButton")
            # Said at once, while the service is silent: well before the 10 s
            # after which a save gives up waiting.
            self.assertTrue(wait_until(lambda: self.hook.find_text("Saving\u2026", exact=True), 4),
                            "the selection did not show it was saving")
            self.assertFalse(self.hook.item("dashboardSelectionSaveButton")["enabled"])
            self.shot("07-attached-saving")
        finally:
            os.killpg(self.service.pid, signal.SIGCONT)
        self.assert_refused_after_the_commit(endpoint, "08-attached-refused-after-the-commit")

    def attached_and_ready_to_save(self):
        """An attached window with Pressure's history source chosen; the
        service's endpoint."""
        env = self.start_stub()
        # The service connects its MQTT protocol at once: to a broker that is there.
        endpoint = self.start_service({"Plant": mqtt(self.start_broker()), "History": HISTORY}, env=env)
        hook = self.open_signed_in(["--service-endpoint", endpoint], PASSWORD, env=env)
        self.open_selection()
        self.choose("dashboardHistory_Pressure", "History / pressure")
        hook.wait_text("Ready to save", exact=True)
        return endpoint

    def assert_refused_after_the_commit(self, endpoint, shot):
        self.hook.wait_text("Dashboard generation needs a session held by this application, "
                            "which is not the case while attached to the Korvane service.")
        self.shot(shot)
        # The session was committed before the run was refused.
        saved = json.loads(self.service_call(endpoint, "config"))["protocols"]["Plant"]
        pressure = next(tag for tag in saved["Tags"] if tag["Name"] == "Pressure")["CustomData"]
        self.assertEqual((pressure["DashboardHistoryProtocol"], pressure["DashboardHistoryTag"]),
                         ("History", "pressure"))

    def open_selection(self):
        """The dashboard tag selection, from the links editor of Plant."""
        self.click("protocolRow_Plant")
        self.click("manageLinksButton")
        self.hook.wait_text("Manage Links", exact=True)
        self.click("saveDashboardButton")
        self.hook.wait_text("Dashboard tags", exact=True)

    def publish(self, port, topic, value):
        return subprocess.run(["mosquitto_pub", "-p", str(port), "-t", topic, "-m", value]).returncode == 0

    def display_has_window(self, title):
        found = subprocess.run(["xdotool", "search", "--name", title], env=self.display.env,
                               stdout=subprocess.PIPE, text=True)
        return found.returncode == 0 and found.stdout.strip() != ""


if __name__ == "__main__":
    unittest.main()
