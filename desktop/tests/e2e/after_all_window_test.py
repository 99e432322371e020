"""What the window said of a save it gave up waiting for is made true once
the service answers after all: the links editor and the connection form
no longer say the change failed when the service made it."""
import unittest

from plant_window import NOT_ANSWERING, PlantWindowTest
from window_harness import wait_until


class AfterAllWindowTest(PlantWindowTest):
    def saved_late(self, save_button, protocol, error_line, outcome_line, failure):
        """Save pressed while the service is held past the give-up: the page
        says failure on error_line. Once the service answered, the box and
        the page's outcome_line say it saved protocol; failure has gone."""
        def given_up():
            self.dismiss(NOT_ANSWERING)
            self.hook.wait_item(error_line, lambda item: item.get("text") == failure and item.get("visible"))
            self.shot("01-given-up")
        self.held_past_the_give_up(lambda: self.click(save_button), given_up)
        after_all = "Protocol '%s' was saved after all." % protocol
        self.hook.wait_text(after_all, exact=True)
        self.assertTrue(wait_until(lambda: self.hook.item(outcome_line).get("text") == after_all, 10),
                        self.hook.item(outcome_line))
        self.assertFalse(self.hook.item(error_line).get("visible"), self.hook.item(error_line))
        self.assertIsNone(self.hook.find_text(failure, exact=True))
        self.shot("02-saved-after-all")
        # The box's title: the page goes on saying what the service did.
        self.dismiss("Korvane service")

    def test_links_editor_after_a_late_save(self):
        self.open_plant()
        self.open_editor_with_tank_level_removed()
        self.saved_late("linksSaveButton", "Tank", "linksLoadError", "linksOutcome", "Could not save links changes.")
        self.assertEqual(self.protocols()["Tank"]["Tags"], [])

    def test_connection_form_after_a_late_save(self):
        hook = self.open_plant("Spare")
        self.click("protocolRow_Spare")
        self.click("editConnectionButton")
        self.assertTrue(wait_until(lambda: hook.item("field_name").get("text") == "Spare", 10))
        self.replace_text("field_Holdings", "12")
        self.saved_late("formSaveButton", "Spare", "wizardError", "wizardOutcome", "The change was not accepted.")
        self.assertEqual(str(self.protocols()["Spare"]["CustomData"]["Holdings"]), "12")

if __name__ == "__main__":
    unittest.main()
