"""Nothing in the window is cut or hidden without a sign, on the usual
1280x800 screen: the report form taller than its dialog scrolls with its
bar in sight down to its last field; the logs legends show whole rows or a
scroll bar, in a window of its own size and maximized; a row's type stays
whole while the service is gone; and Logs brings an open logs window back
over the main window."""
import signal
import unittest

from window_harness import SQL_FORM_REQUIRES, WindowTest, modbus_server, wait_until, write_daily_log

PASSWORD = "cut-pass"
HIST = {"Type": "SQL Database", "CustomData": dict(SQL_FORM_REQUIRES, AiReportsEnabled=True),
        "Tags": [{"Name": "tag%02d" % number} for number in range(12)]}


def inside(inner, outer):
    return (outer["y"] <= inner["y"] and inner["y"] + inner["h"] <= outer["y"] + outer["h"]
            and outer["x"] <= inner["x"] and inner["x"] + inner["w"] <= outer["x"] + outer["w"])


class NothingCutWindowTest(WindowTest):
    def scrolls_with_its_bar(self, view):
        """The view is taller inside than out, and its scroll bar shows it."""
        shown = self.hook.wait_item(view)
        self.assertGreater(shown["contentHeight"], shown["h"], shown)
        bar = self.hook.wait_item(view + "Bar", lambda item: item.get("found"), timeout=5)
        self.assertTrue(bar["visible"], "%s scrolls without a scroll bar in sight: %r" % (view, bar))
        self.assertLess(bar["size"], 1.0, bar)

    def test_report_form_scrolls_to_its_last_field(self):
        endpoint = self.start_service({"hist": HIST}, env=self.account_stub())
        self.sign_in_service(endpoint, PASSWORD)
        hook = self.start_korvane(["--service-endpoint", endpoint])
        hook.wait_item("protocolList")
        self.click("protocolRow_hist")
        self.click("manageLinksButton")
        hook.wait_text("Manage Links", exact=True)
        self.click("configureReportButton")
        self.type_into("newReportNameField", "daily")
        self.click("addReportButton")
        hook.wait_item("saveReportButton")
        self.scrolls_with_its_bar("aiReportLinksForm")
        self.scrolls_with_its_bar("tagRowsView")
        self.shot("01-report-form-top")
        # Scrolled as a person scrolls, by dragging the bar to the end.
        bar = self.settled("aiReportLinksFormBar")
        x = str(bar["x"] + bar["w"] // 2)
        self.display.xdotool("mousemove", x, str(bar["y"] + 10), "mousedown", "1")
        self.display.xdotool("mousemove", x, str(bar["y"] + bar["h"] // 2))
        self.display.xdotool("mousemove", x, str(bar["y"] + bar["h"] + 40), "mouseup", "1")
        last = lambda: hook.item("emailMessageExtraField")
        form = self.settled("aiReportLinksForm")
        for field in ("promptExtraField", "emailMessageExtraField"):
            self.assertTrue(inside(hook.item(field), form), (field, hook.item(field), form))
        # The last field takes text typed into it, above the button row.
        self.assertLess(last()["y"] + last()["h"], hook.item("saveReportButton")["y"])
        self.type_into("emailMessageExtraField", "See the attached charts.")
        self.assertTrue(wait_until(lambda: last()["text"] == "See the attached charts.", 5), last())
        self.shot("02-report-form-scrolled-to-its-last-field")

    def open_logs(self):
        self.click("logsButton")
        self.hook.wait_text("Consult logs during interval")
        self.click_button("OK")
        self.hook.wait_item("logsWindow")

    def assert_legends_whole_or_scrolled(self):
        for view in ("levelLegendList", "protocolTypeLegendList"):
            shown = self.hook.wait_item(view)
            if shown["contentHeight"] > shown["h"] + 0.5:
                self.scrolls_with_its_bar(view)
        # The levels show every row whole.
        levels = self.hook.item("levelLegendList")
        self.assertLessEqual(levels["contentHeight"], levels["h"] + 0.5, levels)
        self.assertTrue(inside(self.hook.item("levelLegendList"), self.hook.item("legendsPanel")))

    def test_logs_legend_whole_or_scrolled_and_logs_raised(self):
        write_daily_log(self.root, ["[type=MQTT] [LEVEL=INFO] connected", "[LEVEL=ERROR] timeout"])
        endpoint = self.start_service({"Meter": modbus_server([])}, env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", endpoint], PASSWORD)
        self.open_logs()
        self.assert_legends_whole_or_scrolled()
        self.shot("01-logs-legend-1280x800")

        # The main window brought forward over the logs by a click on it,
        # then Logs again: the logs window comes back on top, with the keyboard.
        mappings = hook.item("mappingsPanel")
        self.display.xdotool("mousemove", str(mappings["x"] + mappings["w"] - 20),
                             str(mappings["y"] + mappings["h"] - 60), "click", "1")
        self.assertTrue(wait_until(lambda: hook.focus().get("window") == "mainWindow", 10), hook.focus())
        self.open_logs()
        self.assertTrue(wait_until(lambda: hook.focus().get("window") == "logsWindow", 10), hook.focus())
        self.shot("02-logs-raised-again")

        hook.set("logsWindow", "visibility", 4)  # maximized
        self.assertTrue(wait_until(lambda: hook.item("logsWindow")["h"] > 700, 10), hook.item("logsWindow"))
        self.settled("legendsPanel")
        self.assert_legends_whole_or_scrolled()
        self.shot("03-logs-legend-maximized")

    def test_a_row_keeps_its_type_whole_while_the_service_is_gone(self):
        env = self.account_stub()
        endpoint = self.start_service({"Long connection name of a station": modbus_server([])}, env=env)
        hook = self.open_signed_in(["--service-endpoint", endpoint], PASSWORD, env=env)
        name = "Long connection name of a station"
        self.wait_status(name, "Connected")
        self.service.send_signal(signal.SIGKILL)
        hook.wait_item("statusKnownAt_" + name)
        self.dismiss("The connection to the Korvane service was lost.")
        self.shot("01-type-whole-while-the-service-is-gone")
        for label in ("nameLabel_" + name, "typeLabel_" + name, "statusKnownAt_" + name):
            shown = hook.wait_item(label)
            self.assertFalse(shown["truncated"], shown)
            self.assertTrue(inside(shown, hook.item("protocolRow_" + name)), shown)


if __name__ == "__main__":
    unittest.main()
