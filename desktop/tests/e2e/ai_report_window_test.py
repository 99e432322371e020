"""The report wizard in a window attached to the real service, opened as a
person opens it: "Configure report" in the links editor of the SQL
protocol. Named report configurations saved, reopened and deleted, and what
a reader is told when the service refuses the change."""
import json
import os
import subprocess
import unittest

from window_harness import SQL_FORM_REQUIRES, WindowTest, brightness, wait_until

PASSWORD = "mail-s3cret-9"
ACCOUNT_PASSWORD = "account-pass"
HIST = {"hist": {"Type": "SQL Database", "CustomData": dict(SQL_FORM_REQUIRES, AiReportsEnabled=True),
                 "Tags": [{"Name": "a"}, {"Name": "b"}]}}


class AiReportWindowTest(WindowTest):
    def start_with_hist(self, access=None):
        """The service, signed in at the account stub, with the protocol
        "hist" given by an operator's apply."""
        if access:
            self.write_access(access)
        endpoint = self.start_service({}, env=self.account_stub())
        path = os.path.join(self.root, "hist.json")
        with open(path, "w") as written:
            json.dump(HIST, written)
        self.service_call(endpoint, "apply", "--file", path)
        self.sign_in_service(endpoint, ACCOUNT_PASSWORD)
        return endpoint

    def saved(self):
        with open(os.path.join(self.root, "config", "configuration.json")) as document:
            return json.load(document)

    def custom(self):
        return self.saved()["protocols"]["hist"]["CustomData"]

    def open_editor(self):
        self.hook.wait_item("protocolList")
        self.click("protocolRow_hist")
        self.click("manageLinksButton")
        self.hook.wait_text("Manage Links", exact=True)

    def open_wizard(self):
        self.click("configureReportButton")
        self.hook.wait_text("Configure AI Report")
        self.hook.wait_item("newReportNameField")

    def add_and_stage(self, name):
        self.type_into("newReportNameField", name)
        self.click("addReportButton")
        self.hook.wait_item("saveReportButton")
        self.click("saveReportButton")
        self.hook.wait_item("aiReportSaveButton")

    def test_reports_saved_reopened_and_deleted(self):
        endpoint = self.start_with_hist()
        self.start_korvane(["--service-endpoint", endpoint])
        revision = self.saved()["revision"]
        self.open_editor()
        self.open_wizard()
        wizard = self.settled("aiReportWizardPanel")
        # Dark like the rest of the window, its content clear of the edge.
        self.assertLess(brightness(self.shot("01-wizard-empty"), wizard), 0.3)
        self.assertGreaterEqual(self.hook.item("newReportNameField")["x"] - wizard["x"], 12)
        self.add_and_stage("daily")
        self.type_into("newReportNameField", "weekly")
        self.click("addReportButton")
        self.hook.wait_item("saveReportButton")
        # The recipients box is framed like any other field.
        box = self.settled("recipientsField")
        shot = self.shot("02-report-form")
        edge = brightness(shot, {"x": box["x"], "y": box["y"] + 4, "w": 1, "h": box["h"] - 8})
        beside = brightness(shot, {"x": box["x"] - 4, "y": box["y"] + 4, "w": 1, "h": box["h"] - 8})
        self.assertGreater(abs(edge - beside), 0.05, (edge, beside))
        self.click("saveReportButton")
        self.hook.wait_item("aiReportSaveButton")
        self.type_into("senderEmailField", "reports@example.com")
        self.assertFalse(self.hook.item("senderPasswordShowButton")["visible"])
        self.type_into("senderPasswordField", PASSWORD)
        self.type_into("smtpHostField", "smtp.example.com")
        self.assertNotEqual(self.hook.item("senderPasswordField")["displayText"], PASSWORD)
        self.click("senderPasswordShowButton")
        self.assertTrue(wait_until(lambda: self.hook.item("senderPasswordField")["displayText"] == PASSWORD, 5))
        self.shot("03-two-staged-account-typed")
        self.click("aiReportSaveButton")
        self.assertTrue(wait_until(lambda: not self.hook.item("aiReportSaveButton").get("visible"), 15),
                        "the wizard stayed open")
        self.assertTrue(wait_until(lambda: self.custom().get("AiReportActiveName") == "weekly", 15))
        custom = self.custom()
        self.assertGreater(self.saved()["revision"], revision)
        self.assertEqual([c["reportName"] for c in custom["AiReportConfigs"]], ["daily", "weekly"])
        for config in custom["AiReportConfigs"]:
            self.assertNotIn("password", config)
        self.assertIn("secretRef", custom["AiReportEmailPassword"])
        self.assert_no_file_holds(self.root, [PASSWORD.encode()])

        # Reopened, the active one is selected; deleting it activates the next.
        self.open_wizard()
        self.hook.wait_text("weekly", exact=True)
        self.assertEqual(self.hook.item("senderEmailField")["text"], "reports@example.com")
        # The stored password comes back masked: there is nothing to show.
        self.assertFalse(self.hook.item("senderPasswordShowButton")["visible"])
        self.shot("04-reopened-weekly-selected")
        self.click("deleteSelectedButton")
        self.assertTrue(wait_until(lambda: self.custom().get("AiReportActiveName") == "daily", 15))
        self.hook.wait_text("daily", exact=True)
        self.shot("05-deleted-daily-active")

    def paste_into(self, name, text):
        """Pastes text as a person does: from the clipboard, which a Tk
        window owns while the paste happens."""
        owner = self.start(["/usr/bin/python3", "-c",
                            "import sys, tkinter\n"
                            "root = tkinter.Tk(); root.withdraw(); root.clipboard_clear()\n"
                            "root.clipboard_append(sys.argv[1]); root.update()\n"
                            "print('ready', flush=True); root.after(15000, root.destroy); root.mainloop()", text],
                           stdout=subprocess.PIPE, text=True)
        self.assertEqual(owner.stdout.readline().strip(), "ready")
        self.click(name)
        self.display.xdotool("key", "ctrl+a", "ctrl+v")

    def test_a_sender_with_a_line_break_is_refused(self):
        endpoint = self.start_with_hist()
        self.start_korvane(["--service-endpoint", endpoint])
        revision = self.saved()["revision"]
        self.open_editor()
        self.open_wizard()
        self.add_and_stage("daily")
        self.paste_into("senderEmailField", "reports@example.com\r\nRCPT TO:<other@example.com>")
        self.click("aiReportSaveButton")
        self.hook.wait_text("Sender email must not contain line breaks.")
        self.shot("01-line-break-refused")
        self.assertEqual(self.saved()["revision"], revision)
        self.assertEqual(self.custom().get("AiReportConfigs", []), [])

    def test_a_reader_is_told_the_settings_were_not_saved(self):
        endpoint = self.start_with_hist(access={"readUids": [65534]})
        self.start_korvane_as_nobody(["--service-endpoint", endpoint])
        revision = self.saved()["revision"]
        self.open_editor()
        self.open_wizard()
        self.add_and_stage("daily")
        self.click("aiReportSaveButton")
        # The service's refusal first, then the wizard's own word.
        self.dismiss("Problem saving protocol 'hist'")
        self.hook.wait_text("The protocol did not accept the report settings.")
        self.shot("01-reader-refused")
        self.assertEqual(self.saved()["revision"], revision)
        self.assertEqual(self.custom().get("AiReportConfigs", []), [])


if __name__ == "__main__":
    unittest.main()
