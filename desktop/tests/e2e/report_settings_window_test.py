"""The report wizard's Save as people make it against the real service: many
saves a fraction of a second apart, two windows saving the same protocol
from the same copy, a save the service is slow to answer, and a save while
the service is away."""
import json
import os
import signal
import time
import unittest

from window_harness import SQL_FORM_REQUIRES, STILL_LOADING, WindowTest, wait_until

PASSWORD = "report-pass"
SAVES = 20
CONFLICT = "changed by someone else since you opened it"
NOT_ANSWERING = "The Korvane service is not answering."
LOST = "The connection to the Korvane service was lost. Reconnecting..."
# hist has no database to reach: the window tells its failure when it sees it
# happen, as after a restart when the window is back before hist's attempt ends.
FAILED_TO_CONNECT = "Protocol hist failed to connect"
# Enough tags that every save carries a protocol of some size.
HIST = {"hist": {"Type": "SQL Database", "CustomData": dict(SQL_FORM_REQUIRES, AiReportsEnabled=True),
                 "Tags": [{"Name": "tag%03d" % i} for i in range(200)]}}


class ReportSettingsWindowTest(WindowTest):
    def setUp(self):
        super().setUp()
        self.endpoint = self.start_service({}, env=self.account_stub())
        path = os.path.join(self.root, "hist.json")
        with open(path, "w") as written:
            json.dump(HIST, written)
        self.service_call(self.endpoint, "apply", "--file", path)
        self.sign_in_service(self.endpoint, PASSWORD)

    def reports(self):
        """The report names the service holds, in its order."""
        custom = json.loads(self.service_call(self.endpoint, "config"))["protocols"]["hist"]["CustomData"]
        return [config["reportName"] for config in custom.get("AiReportConfigs", [])]

    def open_window(self, home):
        os.makedirs(home, exist_ok=True)
        hook = self.start_korvane(["--service-endpoint", self.endpoint], home=home)
        hook.wait_item("protocolList")
        self.click("protocolRow_hist")
        self.click("manageLinksButton")
        hook.wait_text("Manage Links", exact=True)
        return self.korvane

    def press(self, name):
        """Clicks an item where it is now: the wizard opens at the same place
        every time, so quick sessions need not wait for it to settle."""
        self.click(self.hook.wait_item(name))

    def stage(self, report):
        """The wizard opened, report added with its defaults and staged."""
        self.press("configureReportButton")
        self.press("newReportNameField")
        self.display.xdotool("type", "--delay", "10", report)
        self.press("addReportButton")
        self.press("saveReportButton")
        self.hook.wait_item("aiReportSaveButton")

    def closed(self, timeout=15):
        return wait_until(lambda: not self.hook.item("aiReportSaveButton").get("visible"), timeout, 0.05)

    def assert_kept(self, report):
        """The wizard is still open, saying it did not save, with report staged."""
        self.hook.wait_text("The protocol did not accept the report settings.")
        self.assertTrue(self.hook.item("aiReportSaveButton")["visible"])
        self.assertTrue(self.hook.item("aiReportSaveButton")["enabled"])
        self.assertEqual(self.hook.item("configuredReportsBox")["displayText"], report, "the staged report was lost")

    def test_quick_saves_lose_nothing(self):
        self.open_window(os.path.join(self.root, "window"))
        names = ["r%02d" % i for i in range(SAVES)]
        for index, name in enumerate(names):
            self.stage(name)
            if index == 0:
                self.shot("01-first-report-staged")
            self.press("aiReportSaveButton")
            self.assertTrue(self.closed(), "the wizard stayed open after Save of %s" % name)
            time.sleep(0.1 + 0.1 * (index % 5))
        self.shot("02-after-%d-saves" % SAVES)
        self.assertEqual(self.reports(), names)
        # The window shows what the service holds.
        self.press("configureReportButton")
        self.hook.wait_text(names[-1], exact=True)
        self.shot("03-reopened-last-selected")

    def test_second_window_from_the_same_copy_is_refused_and_keeps_its_edits(self):
        first_home, second_home = os.path.join(self.root, "first"), os.path.join(self.root, "second")
        first = self.open_window(first_home)
        second = self.open_window(second_home)
        # Both stage a report on hist as it is now; the first saves.
        self.stage("weekly")
        self.use(os.path.join(first_home, "hook.sock"), first)
        self.stage("daily")
        self.press("aiReportSaveButton")
        self.assertTrue(self.closed(), "the first window's wizard stayed open")
        self.assertEqual(self.reports(), ["daily"])

        self.use(os.path.join(second_home, "hook.sock"), second)
        self.press("aiReportSaveButton")
        self.hook.wait_text(CONFLICT)
        self.shot("01-second-save-refused")
        self.dismiss(CONFLICT)
        self.assert_kept("weekly")
        self.assertEqual(self.reports(), ["daily"])
        self.shot("02-edits-kept")
        # Saved again, the report goes in beside the first window's.
        self.assertTrue(self.saved_again("aiReportSaveButton", CONFLICT), "the save made again never went in")
        self.assertEqual(self.reports(), ["daily", "weekly"])

    def test_a_save_the_service_is_slow_to_answer_shows_it_is_saving(self):
        self.open_window(os.path.join(self.root, "window"))
        self.stage("slow")
        os.killpg(self.service.pid, signal.SIGSTOP)
        try:
            self.press("aiReportSaveButton")
            self.hook.wait_item("aiReportSavingMessage")
            self.shot("01-saving")
            self.assertFalse(self.hook.item("aiReportSaveButton")["enabled"], "a second save could start")
            self.assertFalse(self.hook.item("aiReportCancelButton")["enabled"])
            # Escape, answered meanwhile, does not close the wizard.
            self.display.xdotool("key", "Escape")
            self.assertFalse(wait_until(lambda: not self.hook.item("aiReportSaveButton").get("visible"), 1),
                             "the wizard closed while saving")
        finally:
            os.killpg(self.service.pid, signal.SIGCONT)
        self.assertTrue(self.closed(), "the wizard stayed open once the service answered")
        self.assertEqual(self.reports(), ["slow"])

    def test_save_while_the_service_is_away_goes_in_after_its_restart(self):
        self.open_window(os.path.join(self.root, "window"))
        self.stage("kept")
        os.killpg(self.service.pid, signal.SIGKILL)
        self.service.wait()
        self.dismiss(LOST)
        self.press("aiReportSaveButton")
        self.hook.wait_text(NOT_ANSWERING)
        self.shot("01-save-while-the-service-is-away")
        self.dismiss(NOT_ANSWERING)
        self.assert_kept("kept")

        self.start_service_again()
        self.assertTrue(self.saved_again("aiReportSaveButton", NOT_ANSWERING, LOST, FAILED_TO_CONNECT,
                                         STILL_LOADING),
                        "the save never went in after the restart")
        self.shot("02-saved-after-the-restart")
        self.assertEqual(self.reports(), ["kept"])


if __name__ == "__main__":
    unittest.main()
