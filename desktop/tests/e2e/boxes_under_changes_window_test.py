"""A box the window opened stays open while the list under it changes, and
the window lives on with its rows as the service holds them: a reader's
refused Connect while an operator applies a change from the command line;
a held service that answers a Disconnect after the window gave up waiting;
and every button that opens a box or waits, with an operator's change
arriving while its box is open."""
import unittest

from plant_window import NOT_ANSWERING, PlantWindowTest, modbus_server
from window_harness import free_port, wait_until


class BoxesUnderChangesWindowTest(PlantWindowTest):
    def change_behind_the_box(self, step):
        """An operator adds a protocol, or takes away the one added before,
        from the command line."""
        def change(protocols):
            for name in [name for name in protocols if name.startswith("Extra")]:
                del protocols[name]
            if step % 2 == 0:
                protocols["Extra%d" % step] = modbus_server(free_port())
        self.apply_with(change)

    def assert_window_follows(self, box_text):
        """The window is alive, its rows are the service's, and the box is
        still open over them."""
        self.assert_rows(sorted(self.protocols()))
        self.assertIsNone(self.korvane.poll(), "the window ended")
        self.assertTrue(self.hook.find_text(box_text), "the box with %r went" % box_text)

    def test_readers_refused_connect_while_an_operator_applies(self):
        hook = self.reader_window()
        for step, row in enumerate(("Spare", "Tank")):
            self.wait_status(row, "Connected")
            self.click("toggleButton_" + row)
            refused = "Problem changing protocol '%s'" % row
            hook.wait_text(refused)
            self.change_behind_the_box(step)
            self.assert_window_follows(refused)
            self.shot("%02d-refused-box-over-changed-rows" % (step + 1))
            self.dismiss(refused)
            self.assertTrue(hook.item("toggleButton_" + row)["visible"])

    def test_held_service_answering_after_the_give_up_while_the_box_is_open(self):
        hook = self.open_plant("Spare")
        for step, (done, status) in enumerate((("disconnected", "Disconnected"), ("connected", "Connected"))):
            gave_up = "Problem changing protocol 'Spare': " + NOT_ANSWERING

            def given_up():
                self.assertTrue(hook.find_text(gave_up, exact=True))
                self.shot("%02d-given-up" % (2 * step + 1))
            self.held_past_the_give_up(lambda: self.click("toggleButton_Spare"), given_up)
            # The box still open says what the service did, over rows read
            # again from it.
            after_all = "Protocol 'Spare' was %s after all." % done
            hook.wait_text(after_all, exact=True)
            self.wait_status("Spare", status)
            self.assert_window_follows(after_all)
            self.shot("%02d-%s-after-all" % (2 * step + 2, done))
            self.dismiss(after_all)

    def open_form(self, row):
        self.click("protocolRow_" + row)
        self.click("editConnectionButton")
        self.assertTrue(wait_until(lambda: self.hook.item("field_name").get("text") == row, 10))

    def test_every_box_and_wait_outlives_a_change_from_another_caller(self):
        hook = self.reader_window()
        self.wait_status("Spare", "Connected")

        def form_save():
            self.open_form("Spare")
            self.click("formSaveButton")

        def links_save():
            self.open_editor_with_tank_level_removed()
            self.click("linksSaveButton")

        def row_selected_then(button):
            return lambda: (self.click("protocolRow_Spare"), self.click(button))

        def import_dialog_closed():
            self.keys("Escape")
            self.assertTrue(wait_until(lambda: not hook.item("fileNameEdit").get("visible"), 10))

        # What opens the box, what the box says, and how it is closed.
        buttons = [
            ("row connect", lambda: self.click("toggleButton_Spare"), "Problem changing protocol 'Spare'",
             lambda: self.dismiss("Problem changing protocol 'Spare'")),
            ("delete", row_selected_then("deleteConnectionButton"), 'Delete connection "Spare"',
             lambda: self.dismiss('Delete connection "Spare"', "No")),
            ("import", lambda: self.click("importButton"), None, import_dialog_closed),
            ("connect all", lambda: self.click("connectAllButton"), "Problem connecting:",
             lambda: self.dismiss("Problem connecting:")),
            ("disconnect all", lambda: self.click("disconnectAllButton"), "Problem disconnecting:",
             lambda: self.dismiss("Problem disconnecting:")),
            ("form save", form_save, "Problem saving protocol 'Spare'",
             lambda: (self.dismiss("Problem saving protocol 'Spare'"), self.click("wizardCancelButton"))),
            ("links save", links_save, "Problem saving protocol 'Tank'",
             lambda: (self.dismiss("Problem saving protocol 'Tank'"), self.click("linksCancelButton"))),
            ("sign out", lambda: self.click("logOutButton"), "Sign the Korvane service out?",
             lambda: self.dismiss("Sign the Korvane service out?", "Cancel")),
            ("quit", lambda: self.click("quitButton"), "Korvane is running as a background service.",
             lambda: self.dismiss("Korvane is running as a background service.", "Cancel")),
        ]
        for step, (button, opened, said, closed) in enumerate(buttons):
            with self.subTest(button=button):
                opened()
                if said:
                    hook.wait_text(said)
                else:
                    hook.wait_item("fileNameEdit")
                self.change_behind_the_box(step)
                self.assert_window_follows(said or "File name")
                self.shot("%02d-%s" % (step + 1, button.replace(" ", "-")))
                closed()
        self.assertIsNone(self.korvane.poll(), "the window ended")
        self.assert_rows(sorted(self.protocols()))


if __name__ == "__main__":
    unittest.main()
