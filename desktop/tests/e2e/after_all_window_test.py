"""What the window said of a save it gave up waiting for is made true once
the service answers after all: the links editor and the connection form
no longer say the change failed when the service made it."""
import unittest

from plant_window import NOT_ANSWERING, PlantWindowTest
from window_harness import wait_until


class AfterAllWindowTest(PlantWindowTest):
    def saved_after_all(self, protocol, error_line, outcome_line, failure):
        """Once the service answered, the box and the page say it saved
        protocol; the page's failure line has gone."""
        after_all = "Protocol '%s' was saved after all." % protocol
        self.hook.wait_text(after_all, exact=True)
        self.assertTrue(wait_until(lambda: self.hook.item(outcome_line).get("text") == after_all, 10),
                        self.hook.item(outcome_line))
        self.assertFalse(self.hook.item(error_line).get("visible"), self.hook.item(error_line))
        self.assertIsNone(self.hook.find_text(failure, exact=True))

    def test_links_editor_after_a_late_save(self):
        hook = self.open_plant()
        self.click("protocolRow_Tank")
        self.click("manageLinksButton")
        hook.wait_item("linksSaveButton")
        self.choose("tagManagementProtocolBox", "Tank")
        self.click("removeTagButton")
        failure = "Could not save links changes."

        def given_up():
            self.dismiss(NOT_ANSWERING)
            hook.wait_item("linksLoadError", lambda item: item.get("text") == failure and item.get("visible"))
            self.shot("01-given-up")
        self.held_past_the_give_up(lambda: self.click("linksSaveButton"), given_up)
        self.saved_after_all("Tank", "linksLoadError", "linksOutcome", failure)
        self.shot("02-saved-after-all")
        # The box's title: the page goes on saying what the service did.
        self.dismiss("Korvane service")
        self.assertEqual(self.protocols()["Tank"]["Tags"], [])

    def test_connection_form_after_a_late_save(self):
        hook = self.open_plant("Spare")
        self.click("protocolRow_Spare")
        self.click("editConnectionButton")
        self.assertTrue(wait_until(lambda: hook.item("field_name").get("text") == "Spare", 10))
        self.replace_text("field_Holdings", "12")
        failure = "The change was not accepted."

        def given_up():
            self.dismiss(NOT_ANSWERING)
            hook.wait_item("wizardError", lambda item: item.get("text") == failure and item.get("visible"))
            self.shot("01-given-up")
        self.held_past_the_give_up(lambda: self.click("formSaveButton"), given_up)
        self.saved_after_all("Spare", "wizardError", "wizardOutcome", failure)
        self.shot("02-saved-after-all")
        # The box's title: the page goes on saying what the service did.
        self.dismiss("Korvane service")
        self.assertEqual(str(self.protocols()["Spare"]["CustomData"]["Holdings"]), "12")


if __name__ == "__main__":
    unittest.main()
