"""The logs window as a person reads it, on a laptop screen and on a full-HD
one, at its own size and maximized: every line whole inside the window, no
word or time broken in two, the legends not cut at the edge, an error's
level said once. The lines are read from the attached service, followed
live."""
import json
import re
import subprocess
import unittest

from window_harness import (REST_STUB, SESSION, WindowTest, brightest, brightness, free_port, wait_until,
                            write_daily_log)

PASSWORD = "logs-pass"
WRONG = {"json": {"error": "invalid-email-password"}}
TIME = re.compile(r"^\d{4}-\d{2}-\d{2}\s[0-9:.]+$")


def server(port):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                        "Holdings": 10},
            "Tags": [{"Name": "level", "CustomData": {"RegisterType": 4, "Address": 0}}]}


# Lines of the kinds that filled the window in the field, written where the
# service keeps its daily log before it starts: long words, an error with its
# code and details, a node id without blanks.
FIELD_LINES = [
    "[LEVEL=ERROR] [ERROR] Modbus TCP read error (code=2 details=Modbus Exception Response: illegal data "
    "address while polling the holding registers of unit 1 every 500 milliseconds)",
    "[LEVEL=INFO] status=Connected after 3 attempts; polling 48 tags from 10.20.30.40:502 unit 1",
    "[LEVEL=WARNING] Subscription to ns=2;s=Plant.Area1.Line4.Pump.DischargePressure.Value is slow to answer",
]


def faults(items):
    """What a reader would trip over: a shown line reaching past the edge of
    what can be seen of it, a line that ends inside a word that would have
    fitted on the next, a time spread over two lines, an elided text."""
    found = []
    for item in items:
        seen = item["seen"]
        right, bottom = seen["x"] + seen["w"], seen["y"] + seen["h"]
        if item["truncated"]:
            found.append("elided: %r" % item["blocks"][0]["lines"][0]["text"])
        for block in item["blocks"]:
            lines = block["lines"]
            text = "".join(line["text"] for line in lines)
            for line in lines:
                shown = line["y"] < bottom and line["y"] + line["h"] > seen["y"]
                if shown and line["text"].strip() and (line["x"] + line["w"] > right + 1 or line["x"] < seen["x"] - 1):
                    found.append("cut at the edge: %r" % line["text"])
            # Only a word wider than the whole column may be broken: one
            # that starts a line of its own and still does not fit.
            for before, after in zip(lines, lines[1:]):
                inside = before["text"][-1:].isalnum() and after["text"][:1].isalnum()
                if inside and len(before["text"].split()) > 1:
                    found.append("broken inside a word: %r | %r" % (before["text"], after["text"]))
            if len(lines) > 1 and TIME.match(text):
                found.append("time over %d lines: %r" % (len(lines), text))
    return found


class LogsWindowTest(WindowTest):
    maxDiff = None

    def open_live_logs(self):
        # The account service refuses the first sign-in: its error is
        # among the lines.
        stub = self.start(["/usr/bin/python3", REST_STUB,
                           json.dumps({"POST /signin/email-password": [WRONG, SESSION]})],
                          stdout=subprocess.PIPE, text=True)
        env = dict(self.display.env,
                   KORVANE_AUTH_BASE_URL="http://127.0.0.1:%d" % json.loads(stub.stdout.readline())["port"])
        write_daily_log(self.root, FIELD_LINES)
        endpoint = self.start_service({"Station": server(free_port())}, env=env)
        hook = self.start_korvane(["--service-endpoint", endpoint])
        self.dismiss("Welcome to Korvane!")
        self.sign_in("wrong")
        hook.wait_text("Wrong e-mail or password.")
        self.replace_text("passwordField", PASSWORD)
        self.click("signInButton")
        hook.wait_item("protocolList")
        self.click("logsButton")
        hook.wait_text("Consult logs during interval")
        # The dialog cannot be resized: the window manager draws no light
        # resize bar along its bottom edge.
        dialog = self.settled("LogIntervalDialog")
        shot = self.shot("%s-00-interval-dialog" % self.screen)
        under = {"x": dialog["x"], "y": dialog["y"] + dialog["h"], "w": dialog["w"], "h": 5}
        self.assertLess(brightness(shot, under), 0.4, "a light bar along the interval dialog's bottom edge")
        self.click_button("Keep watching logs in real time")
        self.click_button("OK")
        hook.wait_item("realtimeLabel")
        shown = lambda: hook.item("logView")["text"]
        self.assertTrue(wait_until(lambda: "Meter" in shown() and "auth.signIn ok" in shown(), 60),
                        "the lines never came: %s" % re.sub("<[^>]*>", " ", shown()))
        return hook

    def lines(self):
        return self.hook.ask({"cmd": "lines", "window": "logsWindow"})["items"]

    def assert_readable(self, shot):
        items = self.lines()
        self.shot("%s-%s" % (self.screen, shot))
        self.assertEqual(faults(items), [])
        texts = ["".join(line["text"] for line in block["lines"]) for item in items for block in item["blocks"]]
        self.assertFalse([text for text in texts if "[ERROR]" in text], "an error line repeats its level")
        self.assertTrue([text for text in texts if TIME.match(text.strip())], "no time shown")
        for meaning in ("Operation failed or threw an error.", "EtherNet/IP scanner/originator communication."):
            self.assertIn(meaning, texts)

    def test_lines_whole_at_its_size_and_maximized(self):
        self.open_live_logs()
        window = self.settled("logsWindow")
        self.assert_readable("01-logs-window")
        # Maximized as a person does it: a double click on the title bar.
        self.display.xdotool("mousemove", str(window["x"] + window["w"] // 2), str(window["y"] - 8),
                             "click", "--repeat", "2", "1")
        self.assertTrue(wait_until(lambda: self.hook.item("logsWindow")["w"] > window["w"] + 100, 10),
                        "the logs window was not maximized")
        self.settled("logsWindow")
        self.assert_readable("02-logs-window-maximized")
        self.type_into("logSearchField", "no line holds this")
        self.display.xdotool("key", "Return")
        self.hook.wait_text("No matches found.")
        self.shot("%s-03-no-match" % self.screen)


class LogsWindowFullHdTest(LogsWindowTest):
    screen = "1920x1080"


class LogsWindowScrolledTest(WindowTest):
    """Many screens of lines, as the real-time view keeps them: wherever the
    view is scrolled to, by the wheel or by the keys, the lines laid out
    there are drawn there."""

    LINES = 800

    def shown(self):
        """The numbered lines inside the part of the log view that shows,
        with where they are."""
        found = {}
        for item in self.hook.ask({"cmd": "lines", "window": "logsWindow"})["items"]:
            seen = item["seen"]
            for block in item["blocks"]:
                for line in block["lines"]:
                    number = re.match(r"^line (\d+)$", line["text"].strip())
                    if number and seen["y"] <= line["y"] and line["y"] + line["h"] <= seen["y"] + seen["h"]:
                        found[int(number.group(1))] = line
        return found

    def assert_drawn(self, shot):
        shown = self.shown()
        self.assertGreater(len(shown), 5, "too few lines in view: %r" % sorted(shown))
        path = self.shot(shot)
        shades = {number: round(brightest(path, line), 2) for number, line in shown.items()}
        blank = {number: shade for number, shade in shades.items() if shade < 0.6}
        self.assertEqual(blank, {}, "laid out in view but not drawn (brightest shade of each)")
        return shown

    def test_every_screen_drawn(self):
        write_daily_log(self.root, ["[LEVEL=INFO] line %d" % index for index in range(self.LINES)])
        endpoint = self.start_service({}, env=self.account_stub())
        self.open_signed_in(["--service-endpoint", endpoint], PASSWORD)
        self.watch_logs()
        self.assertTrue(wait_until(lambda: "line %d<" % (self.LINES - 1) in self.hook.item("logView")["text"], 60))
        view = self.settled("logView")
        self.assert_drawn("01-first-screen")

        # The wheel, a few notches at a time, down to the middle.
        self.display.xdotool("mousemove", str(view["x"] + view["w"] // 2), str(view["y"] + 100))
        for _ in range(200):
            if min(self.shown() or [0]) >= self.LINES // 2 - 100:
                break
            self.display.xdotool("click", "--repeat", "5", "--delay", "20", "5")
        middle = self.assert_drawn("02-wheeled-to-the-middle")
        self.assertTrue(self.LINES // 2 - 100 <= min(middle) < self.LINES - 50, sorted(middle))

        # The keys, to the last line, once a click in the view gave it them.
        self.display.xdotool("click", "1")
        self.hook.wait_focus("logView")
        self.keys("ctrl+End")
        self.assertTrue(wait_until(lambda: self.LINES - 1 in self.shown(), 10), "the last line never came into view")
        self.assert_drawn("03-keys-to-the-end")


if __name__ == "__main__":
    unittest.main()
