"""The desktop window under Xvfb with the software renderer, measured from
outside like its tests drive it (run by hand as root inside unshare -n, with
korvane built with KORVANE_UI_TEST_HOOKS):

- the time from confirming the import of 1,000 protocols to the full list;
- frames per second while 1,000 listed protocols are scrolled with the
  mouse wheel (the hook counts the frames swapped meanwhile);
- from a click on Connect to the row's badge reading "Connected" on a window
  attached to the service: the protocol.status event's way to the badge,
  with the service's own connect inside it;
- the links editor's Save on a 2 MB configuration of the service: from the
  click to the editor closed, and meanwhile the longest the window took to
  answer its test hook (the window's thread held by the save);
- the same for the report wizard's Save of one report on an SQL protocol of
  50 report configurations of 1,000 tags each (about 10 MB);
- the report wizard's Save of a new 1,000-item report, made active, on that
  configuration (about 11 MB as the service saves it), the first save after
  each of several service starts counted apart from the saves after it.

Usage: KORVANE_BUILD_DIR=build KORVANE_SOURCE_DIR=. python3 bench/desktop_window_bench.py
"""
import json
import os
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop", "tests", "e2e"))

from links_saves_window_test import plant  # noqa: E402
from window_harness import SQL_FORM_REQUIRES, WindowTest, free_port, wait_until  # noqa: E402

ROWS = 1000
TOGGLES = 10
SAVES = 40
REPORT_SAVES = 20
SERVICE_STARTS = 6
SAVES_PER_START = 8
STOPPED = "The Korvane service has stopped."
FAILED_TO_CONNECT = "Protocol big failed to connect"


def server(port):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1"},
            "Tags": [{"Name": "level", "CustomData": {"RegisterType": 4, "Address": 0}}]}


def print_saves(what, saves, stalls):
    saves, stalls = sorted(saves), sorted(stalls)
    print("\n%s, click to closed: median %.0f ms, p99 %.0f ms, max %.0f ms over %d; "
          "longest hook answer during a save: median %.0f ms, max %.0f ms; load %.1f" %
          (what, statistics.median(saves), saves[len(saves) * 99 // 100], saves[-1], len(saves),
           statistics.median(stalls), stalls[-1], os.getloadavg()[0]))


def given_up(hook, started):
    """A save still running after a minute ends the bench, saying what the
    window shows."""
    time.sleep(0.002)
    if time.monotonic() - started > 60:
        raise AssertionError("the save never ended; the window shows %r" %
                             sorted({entry["text"] for entry in hook.texts()}))


def report_protocol():
    """An SQL protocol of 1,000 tags and 50 report configurations of them all."""
    tags = [{"Name": "tag%04d" % i} for i in range(1000)]
    items = [{"tag": tag["Name"], "enabled": i % 2 == 0, "observation": "note"} for i, tag in enumerate(tags)]
    configs = [{"reportName": "report %d" % i, "reportItems": items} for i in range(50)]
    return {"Type": "SQL Database", "Tags": tags,
            "CustomData": dict(SQL_FORM_REQUIRES, AiReportsEnabled=True, AiReportConfigs=configs,
                               AiReportActiveName="report 7", AiReportItems=items)}


class WindowBench(WindowTest):
    def test_scrolling_1000_protocols(self):
        endpoint = os.path.join(self.root, "runtime", "service.sock")
        os.makedirs(os.path.dirname(endpoint))
        hook = self.open_signed_in(["--service-endpoint", endpoint], "bench", env=self.account_stub())
        plant = os.path.join(self.root, "plant.json")
        with open(plant, "w") as file:
            json.dump({"Station %04d" % i: server(33000 + i) for i in range(ROWS)}, file)
        self.click("importButton")
        hook.wait_item("fileNameEdit")
        self.click("fileNameEdit")
        self.display.xdotool("type", "--delay", "5", plant)
        self.display.xdotool("key", "Return")
        started = time.monotonic()
        if not wait_until(lambda: hook.item("protocolCount")["text"] == "%d protocol(s)" % ROWS, 120, 0.05):
            raise AssertionError("the list never held %d rows" % ROWS)
        print("\nimporting %d protocols: %.2f s from Return to the full list" % (ROWS, time.monotonic() - started))
        rows = hook.item("protocolList")
        self.display.xdotool("mousemove", str(rows["x"] + rows["w"] // 2), str(rows["y"] + rows["h"] // 2))
        rates = []
        for direction in ("5", "4", "5"):
            hook.ask({"cmd": "frames"})
            self.display.xdotool("click", "--repeat", "120", "--delay", "16", direction)
            frames = hook.ask({"cmd": "frames"})
            rates.append(frames["frames"] * 1000.0 / max(frames["ms"], 1))
        self.shot("scrolled")
        print("\nscrolling %d rows: %s frames/s (median %.1f)" %
              (ROWS, ", ".join("%.1f" % rate for rate in rates), statistics.median(rates)))

    def test_status_to_badge(self):
        env = self.account_stub()
        port = free_port()
        endpoint = self.start_service({"Station": server(port)}, env=env)
        hook = self.open_signed_in(["--service-endpoint", endpoint], "bench", env=env)
        self.wait_status("Station", "Connected")
        self.click("toggleButton_Station")
        self.wait_status("Station", "Disconnected")
        button = hook.item("toggleButton_Station")
        latencies = []
        for _ in range(TOGGLES):
            started = time.monotonic()
            self.click(button)
            wait_until(lambda: self.status_of("Station") == "Connected", 10, 0.002)
            latencies.append((time.monotonic() - started) * 1000)
            self.click(button)
            self.wait_status("Station", "Disconnected")
        print("\nclick to badge, attached: median %.0f ms, max %.0f ms over %d connects" %
              (statistics.median(latencies), max(latencies), TOGGLES))

    def test_links_save_2mb(self):
        endpoint = self.start_service(plant(), env=self.account_stub())
        self.sign_in_service(endpoint, "bench")
        hook = self.start_korvane(["--service-endpoint", endpoint])
        hook.wait_item("protocolList")
        self.click("protocolRow_Station")
        saves, stalls = [], []
        for session in range(SAVES):
            tag = "t%03d" % session
            self.click(hook.wait_item("manageLinksButton"))
            self.click(hook.wait_item("destinationFilterField"))
            self.display.xdotool("type", "--delay", "10", tag)
            self.click(hook.wait_item("linkCheck_" + tag))
            wait_until(lambda: hook.item("linkScriptButton_" + tag).get("enabled"), 10, 0.01)
            took, longest = self.saved_while_polled(hook, "linksSaveButton")
            saves.append(took)
            stalls.append(longest)
            time.sleep(0.1)
        print_saves("links editor Save on 2 MB", saves, stalls)

    def polled_until(self, hook, button, poll):
        """Clicks button, then calls poll (which asks the hook) until it
        answers something: the time to that, the longest of poll's calls
        meanwhile, and its answer."""
        item = hook.wait_item(button)
        started = time.monotonic()
        self.click(item)
        longest = 0.0
        while True:
            asked = time.monotonic()
            outcome = poll()
            longest = max(longest, time.monotonic() - asked)
            if outcome is not None:
                return (time.monotonic() - started) * 1000, longest * 1000, outcome
            given_up(hook, started)

    def saved_while_polled(self, hook, button):
        """Clicks button, then asks the hook for it until it is hidden: the
        time to that, and the longest single answer of the hook meanwhile."""
        took, longest, _ = self.polled_until(hook, button, lambda: not hook.item(button).get("visible") or None)
        return took, longest

    def test_report_settings_save_large(self):
        endpoint = self.start_service({"big": report_protocol()}, env=self.account_stub())
        self.sign_in_service(endpoint, "bench")
        hook = self.start_korvane(["--service-endpoint", endpoint])
        hook.wait_item("protocolList")
        self.click("protocolRow_big")
        self.click("manageLinksButton")
        hook.wait_text("Manage Links", exact=True)
        saves, stalls = [], []
        for save in range(REPORT_SAVES):
            self.click(hook.wait_item("configureReportButton"))
            self.click(hook.wait_item("newReportNameField"))
            self.display.xdotool("type", "--delay", "10", "b%02d" % save)
            self.click(hook.wait_item("addReportButton"))
            self.click(hook.wait_item("saveReportButton"))
            took, longest = self.saved_while_polled(hook, "aiReportSaveButton")
            saves.append(took)
            stalls.append(longest)
            time.sleep(0.3)
        print_saves("report wizard Save on 10 MB", saves, stalls)

    def saved_when_answered(self, hook, button):
        """Clicks button, a save the service answers later, and waits for
        the window to take the answer, asking the hook only for the signals
        it noted (an answer that costs the window next to nothing, unlike
        looking items up): the time to that, and the longest of those
        answers meanwhile, the window's thread held."""
        hook.ask({"cmd": "signals"})
        answered = lambda: next((json.loads(entry["argument"]) for entry in hook.ask({"cmd": "signals"})["signals"]
                                 if entry["signal"] == "reportSettingsSaveFinished"), None)
        took, longest, answer = self.polled_until(hook, button, answered)
        if not answer.get("ok") or not wait_until(lambda: not hook.item(button).get("visible"), 10):
            raise AssertionError("the save ended without closing the wizard: %r" % answer)
        return took, longest

    def save_new_report(self, hook, name, replaced=None):
        """A new report of every tag added, staged and saved, which makes it
        the active one: click on Save to the wizard closed, and the longest
        hook answer meanwhile. The report replaced, saved before, is deleted
        first (not measured), so the configuration keeps its size."""
        self.click(hook.wait_item("configureReportButton"))
        if replaced:
            hook.wait_item("configuredReportsBox", lambda item: item.get("displayText") == replaced)
            self.click(hook.wait_item("deleteSelectedButton"))
            hook.wait_item("configuredReportsBox", lambda item: item.get("displayText") not in (replaced, None),
                           timeout=60)
            # The wizard takes clicks again once the delete was answered.
            hook.wait_item("addReportButton", lambda item: item.get("visible") and item.get("enabled"), timeout=60)
        self.click(hook.wait_item("newReportNameField"))
        self.display.xdotool("type", "--delay", "10", name)
        self.click(hook.wait_item("addReportButton"))
        self.click(hook.wait_item("saveReportButton"))
        return self.saved_when_answered(hook, "aiReportSaveButton")

    def open_links_editor(self, hook):
        """A window that attached again on a loaded machine may still be
        taking the service's listing when it is clicked, and drop the click:
        it is clicked again once it takes clicks."""
        self.click(hook.wait_item("protocolRow_big"))
        hook.wait_item("inspectorName", lambda item: item.get("text") == "big")
        for _ in range(3):
            # The bench's SQL protocol has no database to reach: a window
            # that attached again may tell that in a box over the editor.
            if hook.find_text(FAILED_TO_CONNECT) is not None:
                self.dismiss(FAILED_TO_CONNECT)
            self.click(hook.wait_item("manageLinksButton", lambda item: item.get("visible") and item.get("enabled"),
                                      timeout=30))
            if wait_until(lambda: hook.item("configureReportButton").get("visible"), 15, 0.2):
                return
        raise AssertionError("the links editor never opened (see %s)" % self.shot("links-editor-not-opened"))

    def restart_service(self, endpoint, hook):
        """The service stopped as an operator stops it and started again on
        what it saved; the window attached again."""
        self.service_call(endpoint, "stop")
        self.service.wait()
        self.dismiss(STOPPED)
        if os.path.exists(endpoint):
            os.unlink(endpoint)
        self.service = self.start([os.environ["KORVANE_BUILD_DIR"] + "/korvane_service", "--console",
                                   "--state-root", self.root], env=self.service_env)
        if not wait_until(lambda: not hook.item("serviceState").get("visible"), 120, 0.2):
            raise AssertionError("the window never attached again")

    def test_report_made_active_first_save_after_a_start(self):
        self.service_env = self.account_stub()
        endpoint = self.start_service({"big": report_protocol()}, env=self.service_env)
        self.sign_in_service(endpoint, "bench")
        hook = self.start_korvane(["--service-endpoint", endpoint])
        hook.wait_item("protocolList")
        firsts, laters, stalls = [], [], []
        for start in range(SERVICE_STARTS):
            if start:
                self.click(hook.wait_item("linksCancelButton"))
                self.restart_service(endpoint, hook)
            self.open_links_editor(hook)
            for save in range(SAVES_PER_START):
                took, longest = self.save_new_report(hook, "s%dr%d" % (start, save),
                                                     "s%dr%d" % (start, save - 1) if save else None)
                (laters if save else firsts).append(took)
                stalls.append(longest)
                time.sleep(0.3)
        size = os.path.getsize(os.path.join(self.root, "config", "configuration.json")) / 1e6
        print_saves("new 1,000-item report made active on %.1f MB, first after a start" % size, firsts, stalls)
        print_saves("new 1,000-item report made active on %.1f MB, later" % size, laters, stalls)
        print_saves("new 1,000-item report made active on %.1f MB, all" % size, firsts + laters, stalls)


if __name__ == "__main__":
    unittest.main()
