"""Changes the window sends without waiting for the service's answer, against
the real service: tag calls and an import while the service is stopped
(SIGSTOP) keep the window answering its user and land once it goes on; a
delete and a tag removed from the list say so only once the service
agreed, and nothing of it when it refused."""
import json
import os
import signal
import unittest

from window_harness import WindowTest, free_port, wait_until

PASSWORD = "s3cret-pass"


def modbus_server(port, tags=()):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                         "Holdings": 10},
            "Tags": [{"Name": tag, "CustomData": {"RegisterType": 4, "Address": index}}
                     for index, tag in enumerate(tags)]}


class AnsweredLaterWindowTest(WindowTest):
    def start_service_with_plant(self, env=None):
        self.spare_port = free_port()
        self.endpoint = self.start_service({"Tank": modbus_server(free_port(), ["level"]),
                                            "Spare": modbus_server(self.spare_port)}, env=env)

    def protocols(self):
        return json.loads(self.service_call(self.endpoint, "config"))["protocols"]

    def tag_names(self, protocol):
        return sorted(tag["Name"] for tag in self.protocols()[protocol]["Tags"])

    def invoke(self, method, *args):
        self.assertEqual(self.hook.ask({"cmd": "invoke", "method": method, "args": list(args)}),
                         {"queued": True})

    def stopped_service(self):
        """The service stopped until the block ends, then let go on."""
        test = self

        class Stopped:
            def __enter__(self):
                os.killpg(test.service.pid, signal.SIGSTOP)

            def __exit__(self, *exc):
                os.killpg(test.service.pid, signal.SIGCONT)
        return Stopped()

    def assert_window_answers(self):
        """The user's click is taken while the service says nothing: the
        inspector shows the row clicked. Bounded well under the 10 s after
        which a save gives up waiting."""
        self.click("protocolRow_Spare")
        self.assertTrue(wait_until(lambda: self.hook.find_text("Endpoint: 127.0.0.1:%d" % self.spare_port), 4),
                        "the window did not take the click while the service was stopped")

    def test_tag_calls_while_the_service_is_stopped(self):
        self.start_service_with_plant(env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)
        self.wait_status("Tank", "Connected")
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
        self.start_service_with_plant(env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)
        self.wait_status("Tank", "Connected")
        press_port = free_port()
        path = os.path.join(self.root, "press.json")
        with open(path, "w") as written:
            json.dump({"Press": modbus_server(press_port, ["speed"])}, written)
        self.click("importButton")
        hook.wait_item("fileNameEdit")
        self.click("fileNameEdit")
        self.display.xdotool("key", "ctrl+a")
        self.display.xdotool("type", "--delay", "10", path)
        with self.stopped_service():
            self.display.xdotool("key", "Return")
            self.dismiss("This action will cause all changes to be lost if not saved now.", "Discard")
            hook.wait_item("importButton", lambda item: item.get("text") == "Importing…")
            self.assertFalse(hook.item("importButton")["enabled"], "a second import could start")
            self.shot("01-importing")
        self.wait_status("Press", "Disconnected")
        self.assertEqual(hook.item("importButton")["text"], "Import")
        self.assertTrue(hook.item("importButton")["enabled"])
        stored = self.protocols()
        self.assertEqual(stored["Press"]["CustomData"]["Port"], str(press_port))
        self.assertIn("Tank", stored)
        self.shot("02-imported")

    def test_delete_said_once_the_service_agreed(self):
        self.start_service_with_plant(env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)
        self.wait_status("Spare", "Connected")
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
        self.start_service_with_plant(env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)
        self.wait_status("Tank", "Connected")
        with self.stopped_service():
            self.remove_tag_from_the_list("Tank", "level")
            hook.wait_item("pageStatus", lambda item: item.get("text") == "Saving…")
            self.shot("01-tag-removal-saving")
        hook.wait_text('Removed tag "level".', exact=True)
        self.assertEqual(self.tag_names("Tank"), [])

    def reader_window(self):
        """A window whose changes the service refuses: the service holds the
        session, the window is run by a reader."""
        self.write_access({"readUids": [65534]})
        self.start_service_with_plant(env=self.account_stub())
        self.sign_in_service(self.endpoint, PASSWORD)
        hook = self.start_korvane_as_nobody(["--service-endpoint", self.endpoint])
        hook.wait_item("protocolList")
        return hook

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
