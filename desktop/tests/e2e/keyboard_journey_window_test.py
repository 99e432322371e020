"""A whole journey with the keyboard alone, not one mouse event: sign in,
create a connection with the wizard, add a tag to it and link the tag in
Manage Links, and save; then the service's configuration holds the
connection, its tag and the link. Each step's screenshot shows where the
keyboard is."""
import json
import unittest

from window_harness import WindowTest, free_port, modbus_server, wait_until

PASSWORD = "journey-pass"


class KeyboardJourneyWindowTest(WindowTest):
    def config(self):
        return json.loads(self.service_call(self.endpoint, "config"))["protocols"]

    def choose_by_arrows(self, box, text, key):
        """Moves a closed combo box with key until it shows text."""
        for _ in range(10):
            if self.hook.item(box).get("displayText") == text:
                return
            self.keys(key)
        self.hook.wait_item(box, lambda item: item.get("displayText") == text, timeout=2)

    def test_connection_tag_and_link_by_keys_alone(self):
        self.endpoint = self.start_service({"Reader": modbus_server([("value", 0, [])])}, env=self.account_stub())
        hook = self.start_korvane(["--service-endpoint", self.endpoint])

        # Sign in: the welcome box, then the e-mail and password fields.
        hook.wait_text("Welcome to Korvane!")
        self.keys("Return")
        self.at("emailField", "E-mail")
        self.type_keys("user@example.com")
        self.keys("Tab")
        self.at("passwordField", "Password")
        self.type_keys(PASSWORD)
        self.shot("01-sign-in-typed")
        self.keys("Return")
        hook.wait_item("protocolList")
        self.shot("02-signed-in")

        # A new connection through the wizard.
        self.tab_to("newConnectionButton")
        self.shot("03-new-connection-focused")
        self.keys("space")
        self.at("connectionType_Industrial", "Industrial protocols")
        self.keys("Return")
        self.tab_to("protocolType_Modbus TCP Server")
        self.keys("Return")
        self.at("field_name", "Protocol name *")
        self.type_keys("Pump")
        self.keys("Tab", "Tab")
        self.at("field_Port", "Port *")
        self.keys("ctrl+a")
        self.type_keys(str(free_port()))
        self.shot("04-connection-form-filled")
        self.keys("Return")
        self.assertTrue(wait_until(lambda: "Pump" in self.config(), 15), self.config())
        hook.wait_item("inspectorName", lambda item: item.get("text") == "Pump")
        self.shot("05-connection-saved-and-selected")

        # Manage Links of the new connection opens on its first field.
        self.tab_to("manageLinksButton")
        self.framed("manageLinksButton")
        self.assertEqual(hook.focus()["accessibleName"], "Manage the tags and links of Pump")
        self.shot("06-manage-links-focused")
        self.keys("space")
        self.at("senderProtocolBox", "Sender protocol")
        self.framed("senderProtocolBox")
        self.assertEqual(hook.item("senderProtocolBox")["displayText"], "Pump")
        self.shot("07-manage-links-open")

        # A tag added from the tag management's Add.
        self.tab_to("addTagButton")
        self.assertEqual(hook.focus()["accessibleName"], "Add a tag")
        self.keys("space")
        focus = wait_until(lambda: (lambda now: now if now.get("name", "").startswith("tagField_") else None)
                           (hook.focus()), 10, 0.1)
        self.assertTrue(focus, hook.focus())
        self.type_keys("flow")
        self.shot("08-tag-form-typed")
        self.keys("Return")
        hook.wait_item("tagFormTitle", lambda item: not item.get("visible"))
        self.tab_to("senderTagBox")
        self.choose_by_arrows("senderTagBox", "flow", "Down")

        # The link: the destination protocol and its tag chosen by arrows,
        # the tag ticked with Space.
        self.tab_to("destinationProtocolBox")
        self.choose_by_arrows("destinationProtocolBox", "Reader", "Down")
        self.tab_to("destinationTagList")
        self.keys("Down")
        self.at("destinationRow_value", "value, not linked")
        self.keys("space")
        hook.wait_item("linkCheck_value", lambda item: item.get("checked"))
        self.at("destinationRow_value", "value, linked")
        self.shot("09-link-ticked")

        # Saved from the Save button, reached by Tab.
        self.tab_to("linksSaveButton")
        self.framed("linksSaveButton")
        self.shot("10-save-focused")
        self.keys("Return")
        hook.wait_item("linksSaveButton", lambda item: not item.get("visible"))
        saved = self.config()["Pump"]
        self.assertEqual([tag["Name"] for tag in saved["Tags"]], ["flow"])
        self.assertEqual([(link["DestinationProtocol"], link["DestinationTag"]) for link in saved["Tags"][0]["Links"]],
                         [("Reader", "value")])
        self.assertEqual([tag["Name"] for tag in self.config()["Reader"]["Tags"]], ["value"])
        self.shot("11-saved")


if __name__ == "__main__":
    unittest.main()
