"""Changes the window sends without waiting for the service's answer, against
the real service: tag calls and an import while the service is stopped
(SIGSTOP) keep the window answering its user and land once it goes on; a
delete and a tag removed from the list say so only once the service
agreed, and nothing of it when it refused; changes the service carries out
after the window gave up waiting (a delete, an import, connecting every
protocol, a sign-out) are told when they happen; an import the
service refuses leaves the list as the service holds it; the links editor
takes no edit while its save is being answered."""
import json
import socket
import unittest

from plant_window import PlantWindowTest, modbus_server
from window_harness import free_port, wait_until


def listening(port):
    """Something takes connections on the loopback port."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


class AnsweredLaterWindowTest(PlantWindowTest):
    def tag_names(self, protocol):
        return sorted(tag["Name"] for tag in self.protocols()[protocol]["Tags"])

    def invoke(self, method, *args):
        self.assertEqual(self.hook.ask({"cmd": "invoke", "method": method, "args": list(args)}),
                         {"queued": True})

    def assert_window_answers(self):
        """The user's click is taken while the service says nothing: the
        inspector shows the row clicked. Bounded well under the 10 s after
        which a save gives up waiting."""
        self.click("protocolRow_Spare")
        self.assertTrue(wait_until(lambda: self.hook.find_text("Endpoint: 127.0.0.1:%d" % self.spare_port), 4),
                        "the window did not take the click while the service was stopped")

    def test_tag_calls_while_the_service_is_stopped(self):
        hook = self.open_plant()
        with self.stopped_service():
            self.invoke("addProtocolTag", "Tank", "flow")
            self.assert_window_answers()
            # The first is still on its way: a second would be made from the
            # copy the first is about to change.
            self.invoke("addProtocolTag", "Tank", "other")
            hook.wait_text("The tags are still being saved.")
            self.shot("01-tag-saving-window-answers")
            self.dismiss("The tags are still being saved.")
        self.assertTrue(wait_until(lambda: self.tag_names("Tank") == ["flow", "level"], 15),
                        self.tag_names("Tank"))
        self.click("protocolRow_Tank")
        self.assertTrue(wait_until(lambda: hook.find_text("flow", exact=True), 10),
                        "the inspector never showed the new tag")
        with self.stopped_service():
            self.invoke("removeProtocolTag", "Tank", "level")
            self.assert_window_answers()
        self.assertTrue(wait_until(lambda: self.tag_names("Tank") == ["flow"], 15), self.tag_names("Tank"))

    def test_import_while_the_service_is_stopped(self):
        hook = self.open_plant()
        press_port = free_port()
        self.import_file("press.json", {"Press": modbus_server(press_port, ["speed"])})
        with self.stopped_service():
            self.display.xdotool("key", "Return")
            hook.wait_item("importButton", lambda item: item.get("text") == "Importing…")
            self.assertFalse(hook.item("importButton")["enabled"], "a second import could start")
            # Nothing in the window was unsaved, and the service still holds
            # what it held.
            self.assertIsNone(hook.find_text("Do you want to save your changes?"))
            self.assert_rows(["Spare", "Tank"])
            self.shot("01-importing")
        self.wait_status("Press", "Disconnected")
        self.assertEqual(hook.item("importButton")["text"], "Import")
        self.assertTrue(hook.item("importButton")["enabled"])
        stored = self.protocols()
        self.assertEqual(stored["Press"]["CustomData"]["Port"], str(press_port))
        self.assertIn("Tank", stored)
        self.assert_rows(["Press", "Spare", "Tank"])
        self.shot("02-imported")

    def test_refused_import_leaves_the_list_as_the_service_holds_it(self):
        hook = self.open_plant()
        self.assert_rows(["Spare", "Tank"])
        self.shot("01-rows-before")
        path = self.import_file("repeated.json", {"Press": modbus_server(free_port(), ["speed", "speed"])})
        self.display.xdotool("key", "Return")
        hook.wait_text("Problem importing %s: " % path)
        self.assertIn("named more than once", hook.find_text("Problem importing")["text"])
        self.assertIsNone(hook.find_text("Do you want to save your changes?"))
        self.assert_rows(["Spare", "Tank"])
        self.shot("02-refused-with-reason")
        self.dismiss("Problem importing")
        self.wait_status("Tank", "Connected")
        self.assert_rows(["Spare", "Tank"])
        self.assertFalse(hook.item("protocolRow_Press").get("found"))
        self.assertEqual(sorted(self.protocols()), ["Spare", "Tank"])
        self.shot("03-rows-after")

    def test_delete_held_past_the_give_up_is_told_when_the_service_does_it(self):
        hook = self.open_plant("Spare")
        self.click("protocolRow_Spare")
        self.click("deleteConnectionButton")
        hook.wait_text('Delete connection "Spare"')
        gave_up = "Problem removing protocol 'Spare': The Korvane service is not answering."

        def given_up():
            self.assertTrue(hook.find_text(gave_up, exact=True))
            self.assertTrue(hook.item("protocolRow_Spare").get("found"))
            self.shot("01-given-up")
        self.held_past_the_give_up(lambda: self.click_button("Yes"), given_up)
        # The box still open says what the service did once it answered.
        hook.wait_text("Protocol 'Spare' was removed after all.", exact=True)
        self.assertIsNone(hook.find_text(gave_up))
        self.assertTrue(wait_until(lambda: not hook.item("protocolRow_Spare").get("found"), 15),
                        "the row of the removed protocol stayed")
        self.assert_rows(["Tank"])
        self.shot("02-removed-after-all")
        self.dismiss("Protocol 'Spare' was removed after all.")
        self.assertNotIn("Spare", self.protocols())

    def test_import_held_past_the_give_up_is_told_when_the_service_takes_it(self):
        hook = self.open_plant()
        path = self.import_file("press.json", {"Press": modbus_server(free_port(), ["speed"])})
        # The user closed the box that said the service was not answering
        # before the service took the import: a box of its own tells it.
        def given_up():
            self.dismiss("The Korvane service is not answering.")
            self.assert_rows(["Spare", "Tank"])
            self.shot("01-given-up-and-closed")
        self.held_past_the_give_up(lambda: self.display.xdotool("key", "Return"), given_up)
        hook.wait_text("%s was imported after all." % path, exact=True)
        self.assert_rows(["Press", "Spare", "Tank"])
        self.shot("02-imported-after-all")
        self.dismiss("was imported after all.")
        self.assertIn("Press", self.protocols())

    def test_connect_all_held_past_the_give_up_is_told_when_the_service_does_it(self):
        hook = self.open_plant()
        self.wait_status("Spare", "Connected")
        self.click("disconnectAllButton")
        self.wait_status("Tank", "Disconnected")
        self.wait_status("Spare", "Disconnected")
        gave_up = "Problem connecting: The Korvane service is not answering."

        def given_up():
            self.assertTrue(hook.find_text(gave_up, exact=True))
            self.assertEqual(self.status_of("Tank"), "Disconnected")
            self.shot("01-given-up")
        self.held_past_the_give_up(lambda: self.click("connectAllButton"), given_up)
        hook.wait_text("All protocols were connected after all.", exact=True)
        self.assertIsNone(hook.find_text(gave_up))
        self.wait_status("Tank", "Connected")
        self.wait_status("Spare", "Connected")
        self.shot("02-connected-after-all")
        self.dismiss("All protocols were connected after all.")

    def test_sign_out_held_past_the_give_up_is_told_when_the_service_does_it(self):
        hook = self.open_plant("Spare")
        self.click("logOutButton")
        hook.wait_text("Sign the Korvane service out?")
        given_up = "Problem signing out: The Korvane service is not answering."

        def told():
            # What the user asked for is what is given up on, and told.
            self.assertTrue(hook.find_text(given_up, exact=True), [entry["text"] for entry in hook.texts()])
            self.shot("01-sign-out-given-up")
        self.held_past_the_give_up(
            lambda: self.dismiss("Sign the Korvane service out?", "Sign out and stop protocols"), told)
        hook.wait_text("You were signed out after all.", exact=True)
        self.assertIsNone(hook.find_text(given_up))
        hook.wait_item("loginPage")
        self.shot("02-signed-out-after-all")
        self.dismiss("You were signed out after all.")
        # The service signed out: its protocols stopped with it, and nothing
        # was told as anything else than the sign-out.
        self.assertTrue(wait_until(lambda: not listening(self.spare_port), 20), "the service's protocols kept running")
        self.assertFalse(wait_until(lambda: hook.find_text("disconnect"), 3), hook.texts())
        self.shot("03-told-as-a-sign-out-only")

    def answer_of(self, method):
        """What the last call of method through invoke answered."""
        notes = []

        def found():
            notes.extend(self.hook.ask({"cmd": "signals"})["signals"])
            for note in reversed(notes):
                if note["signal"] == "returned" and note["argument"].startswith(method + " "):
                    return json.loads(note["argument"][len(method) + 1:])
            return None
        answer = wait_until(found, 10)
        self.assertIsNotNone(answer, "%s never answered" % method)
        return answer

    def test_links_editor_takes_no_edit_while_its_save_is_answered(self):
        hook = self.open_plant()
        self.open_editor_with_tank_level_removed()
        with self.stopped_service():
            self.click("linksSaveButton")
            hook.wait_item("linksSavingMessage")
            # Edits offered to the session being saved: each would go with
            # the session once the save is in, never sent.
            edits = [("tagsLinkAddManagedTag", ["extra"]),
                     ("tagsLinkSelectTagManagementProtocol", ["Tank"]),
                     ("tagsLinkSetMqttDashboardEnabled", ["Tank", True]),
                     ("tagsLinkClose", [True]),
                     ("tagsLinkOpen", ["Tank"])]
            for method, args in edits:
                self.invoke(method, *args)
                answer = self.answer_of(method)
                if method == "tagsLinkSelectTagManagementProtocol":
                    self.assertNotIn("extra", answer.get("tagManagementTags", []))
                    continue
                self.assertFalse(answer.get("ok"), (method, answer))
                self.assertEqual(answer.get("error"), "The links are still being saved.", (method, answer))
            self.shot("01-saving-edits-refused")
        self.assertTrue(wait_until(lambda: not hook.item("linksSaveButton").get("visible"), 20),
                        "the editor stayed open")
        self.assertEqual(self.tag_names("Tank"), [])
        self.shot("02-saved")

    def test_delete_said_once_the_service_agreed(self):
        hook = self.open_plant("Spare")
        self.click("protocolRow_Spare")
        self.click("deleteConnectionButton")
        hook.wait_text('Delete connection "Spare"')
        with self.stopped_service():
            self.click_button("Yes")
            self.assertTrue(wait_until(lambda: hook.item("pageStatus").get("text") == "", 4))
            self.assertIsNone(hook.find_text("Deleted connection"), "said deleted before the service agreed")
            self.shot("01-delete-waiting")
        hook.wait_text('Deleted connection "Spare".')
        self.assertNotIn("Spare", self.protocols())

    def remove_tag_from_the_list(self, protocol, tag):
        self.click("protocolRow_" + protocol)
        self.click("tagRow_" + tag)
        self.click("removeTagPanelButton")
        self.hook.wait_text('Remove tag "%s"?' % tag, exact=True)
        self.click("confirmButton")

    def test_tag_removed_from_the_list_said_once_the_service_agreed(self):
        hook = self.open_plant()
        with self.stopped_service():
            self.remove_tag_from_the_list("Tank", "level")
            hook.wait_item("pageStatus", lambda item: item.get("text") == "Saving…")
            self.shot("01-tag-removal-saving")
        hook.wait_text('Removed tag "level".', exact=True)
        self.assertEqual(self.tag_names("Tank"), [])

    def test_tag_removal_refused_says_it_was_not_applied(self):
        hook = self.reader_window()
        self.wait_status("Tank", "Connected")
        self.remove_tag_from_the_list("Tank", "level")
        self.dismiss("Problem saving protocol 'Tank'")
        hook.wait_item("pageStatus", lambda item: item.get("text") == "Not applied: Could not save links changes.")
        self.assertIsNone(hook.find_text("Removed tag"))
        self.assertEqual(self.tag_names("Tank"), ["level"])
        self.shot("01-tag-removal-refused")

    def test_delete_refused_says_nothing_of_a_delete(self):
        hook = self.reader_window()
        self.wait_status("Spare", "Connected")
        self.click("protocolRow_Spare")
        self.click("deleteConnectionButton")
        hook.wait_text('Delete connection "Spare"')
        self.click_button("Yes")
        hook.wait_text("Problem removing protocol 'Spare'")
        self.shot("01-delete-refused")
        self.dismiss("Problem removing protocol 'Spare'")
        self.assertEqual(hook.item("pageStatus").get("text"), "")
        self.assertIsNone(hook.find_text("Deleted connection"))
        self.assertTrue(hook.item("protocolRow_Spare")["found"])
        self.assertIn("Spare", self.protocols())
        self.shot("02-row-kept")


if __name__ == "__main__":
    unittest.main()
