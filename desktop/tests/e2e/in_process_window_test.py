"""The window with no service: the gateway runs in its own process under
the runtime lock. Sign-in, import and export through the file dialogs, the
logs window, and quitting."""
import glob
import json
import os
import stat
import subprocess
import unittest

from window_harness import REST_STUB, WindowTest, free_port, wait_until

PASSWORD = "in-process-pass"
SESSION = {"json": {"session": {"accessToken": "access-1", "accessTokenExpiresIn": 3600,
                                "refreshToken": "refresh-1",
                                "user": {"id": "u-1", "email": "user@example.com"}}}}


def server(port):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                        "Holdings": 10},
            "Tags": [{"Name": "level", "CustomData": {"RegisterType": 4, "Address": 0}}]}


class InProcessWindowTest(WindowTest):
    def write(self, name, content):
        path = os.path.join(self.root, name)
        with open(path, "w") as file:
            file.write(content)
        return path

    def choose_file(self, button, path):
        """Opens a file dialog with a toolbar button and types the path."""
        self.click(button)
        self.hook.wait_item("fileNameEdit")
        self.click("fileNameEdit")
        self.display.xdotool("key", "ctrl+a")
        self.display.xdotool("type", "--delay", "10", path)
        self.display.xdotool("key", "Return")

    def sign_in_to_the_list(self):
        self.sign_in(PASSWORD)
        self.hook.wait_item("protocolList")

    def open_logs(self, real_time=False, start=None, end=None):
        self.click("logsButton")
        self.dismiss("Do you desire to open the logs folder in the file system?", "No")
        self.hook.wait_text("Consult logs during interval")
        if real_time:
            self.click_button("Keep watching logs in real time")
        for name, value in (("start_date_edit_", start), ("end_date_edit_", end)):
            if value:
                self.click(name)
                self.display.xdotool("key", "ctrl+a")
                self.display.xdotool("type", "--delay", "10", value)
        self.click_button("OK")

    def test_in_process_journey(self):
        stub = self.start(["/usr/bin/python3", REST_STUB, json.dumps({"POST /signin/email-password": [SESSION]})],
                          stdout=subprocess.PIPE, text=True)
        stub_port = json.loads(stub.stdout.readline())["port"]
        lock_dir = os.path.join(self.root, "runtime")
        os.makedirs(lock_dir)
        env = dict(self.display.env, KORVANE_AUTH_BASE_URL="http://127.0.0.1:%d" % stub_port)
        hook = self.start_korvane(["--service-endpoint", os.path.join(lock_dir, "service.sock")], env=env)
        self.dismiss("Welcome to Korvane!")
        # Nobody answers at the endpoint: this process holds the runtime lock.
        self.assertTrue(os.path.exists(os.path.join(lock_dir, "runtime.lock")))

        # Blank fields never reach the account service.
        self.click("signInButton")
        hook.wait_text("Enter your e-mail and password.")
        self.sign_in_to_the_list()
        self.assertTrue(hook.item("exportButton")["enabled"])

        # A file that is no configuration changes nothing.
        bad = self.write("notes.txt", "these are not protocols")
        self.choose_file("importButton", bad)
        hook.wait_text("is not a Korvane configuration.")
        self.shot("01-import-refused")
        self.dismiss("is not a Korvane configuration.")
        self.assertEqual(hook.item("protocolCount")["text"], "0 protocols")

        ports = [free_port(), free_port()]
        good = self.write("plant.json", json.dumps({"North": server(ports[0]), "South": server(ports[1])}))
        self.choose_file("importButton", good)
        self.wait_status("North", "Disconnected")
        self.wait_status("South", "Disconnected")
        self.click("toggleButton_North")
        self.wait_status("North", "Connected")
        self.shot("02-imported")

        exported = os.path.join(self.root, "export.txt")
        self.choose_file("exportButton", exported)
        self.assertTrue(wait_until(lambda: os.path.exists(exported), 10))
        self.assertEqual(stat.S_IMODE(os.stat(exported).st_mode), 0o600)
        with open(exported) as file:
            self.assertEqual(sorted(json.load(file)), ["North", "South"])

        # The status changes are in the logs of the last hour, once the log
        # writer has flushed them (every 2 s; the bound is for a slow machine).
        logs = os.path.join(self.root, ".local/share/Korvane/Korvane/logs")
        self.assertTrue(wait_until(lambda: any("status=Connected" in open(path).read() for path in
                                               glob.glob(os.path.join(logs, "**/*.log"), recursive=True)), 30),
                        "no status line reached the log files")
        self.open_logs()
        hook.wait_item("logsWindow")
        hook.wait_text("status=Connected", timeout=10)
        self.shot("03-logs-interval")
        self.open_logs(start="2001-01-01 00:00:00", end="2001-01-01 01:00:00")
        hook.wait_text("No logs found for this period.", timeout=10)
        self.shot("04-logs-empty")

        self.open_logs(real_time=True)
        hook.wait_item("realtimeLabel")
        # In process the window reads when the log writer has written, not on
        # its own tick: with the tick held off for an hour, every new line
        # it shows came by that way.
        hook.set("logsWindow", "realtimeRefreshIntervalMs", 3600 * 1000)
        daily = glob.glob(os.path.join(logs, "daily", "*"))[0]
        in_file = lambda: open(daily).read().count("status=")
        in_view = lambda: hook.item("logView")["text"].count("status=")
        for _ in range(3):
            lines = in_file()
            self.click("toggleButton_South")
            # The writer hands its lines to the file every 2 s; the bounds
            # are for a slow machine.
            self.assertTrue(wait_until(lambda: in_file() > lines, 30), "the writer never wrote the line")
            self.assertTrue(wait_until(lambda: in_view() >= in_file(), 30), "the window never showed it")
        self.assertIn("South", hook.item("logView")["text"])
        self.shot("05-logs-live")

        self.click("deleteAllLogsButton")
        self.dismiss("Are you sure you want to delete all logs?", "Yes")
        self.assertTrue(wait_until(lambda: "South" not in hook.item("logView")["text"], 5))
        self.shot("06-logs-deleted")

        # The password stayed out of the settings and the logs.
        for path in glob.glob(os.path.join(self.root, "**"), recursive=True):
            if os.path.isfile(path) and not path.endswith(".sock"):
                with open(path, "rb") as content:
                    self.assertNotIn(PASSWORD.encode(), content.read(), path)

        # Log out asks to save the protocols first; Discard lets them go.
        self.click("logOutButton")
        self.dismiss("Do you want to save your changes?", "Discard")
        hook.wait_item("loginPage")
        self.shot("07-signed-out")
        # Signed in again, Log out works again.
        self.sign_in_to_the_list()
        self.assertEqual(hook.item("protocolCount")["text"], "0 protocols")
        self.click("logOutButton")
        hook.wait_item("loginPage")

        self.sign_in_to_the_list()
        self.click("quitButton")
        self.assertEqual(self.wait_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(lock_dir, "runtime.lock")))


if __name__ == "__main__":
    unittest.main()
