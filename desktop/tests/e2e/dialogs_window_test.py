"""Dialogs as a person meets them, attached to the real service: the links
editor opening where the sender's links are and dimming the page behind it,
and the protocol form in the user's words, its switches beside their labels,
its password's Show showing what was typed."""
import unittest

from window_harness import WindowTest, brightness, free_port, wait_until

PASSWORD = "dialogs-pass"
# Left of every dialog over a 1280 px wide window.
PAGE_STRIP = {"x": 0, "y": 120, "w": 150, "h": 600}


def server(port, tag, linked_to=None):
    return {"Type": "Modbus TCP Server",
            "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1", "Holdings": 10},
            "Tags": [{"Name": tag, "CustomData": {"RegisterType": 4, "Address": 0},
                      "Links": [{"DestinationProtocol": linked_to[0], "DestinationTag": linked_to[1]}]
                      if linked_to else []}]}


class DialogsWindowTest(WindowTest):
    def start_signed_in(self):
        endpoint = self.start_service({"Alpha": server(free_port(), "a", ("Zeta", "z")),
                                       "Beta": server(free_port(), "b"),
                                       "Zeta": server(free_port(), "z")}, env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", endpoint], PASSWORD)
        for name in ("Alpha", "Beta", "Zeta"):
            self.wait_status(name, "Connected")
        return hook

    def open_editor(self, protocol):
        self.click("protocolRow_" + protocol)
        self.click("manageLinksButton")
        self.hook.wait_text("Manage Links", exact=True)
        self.settled("linksSaveButton")

    def test_links_editor_opens_where_the_links_are(self):
        hook = self.start_signed_in()
        self.click("protocolRow_Alpha")
        before = brightness(self.shot("00-page"), PAGE_STRIP)
        self.open_editor("Alpha")
        after = brightness(self.shot("01-editor-on-the-links"), PAGE_STRIP)
        # The page behind is dimmed, so the dialog is what reads.
        self.assertLess(after, before * 0.6, (before, after))
        # Alpha.a links to Zeta.z: the editor opens there, the link ticked.
        self.assertEqual(hook.item("destinationProtocolBox")["displayText"], "Zeta")
        self.assertTrue(hook.wait_item("linkCheck_z")["checked"])
        self.assertIsNone(hook.find_text("No tags in selected destination protocol."))

        # A search that matches nothing says so, not that there are no tags.
        self.type_into("destinationFilterField", "nothing-like-this")
        hook.wait_text("No tag matches the search.")
        self.assertIsNone(hook.find_text("No tags in selected destination protocol."))
        self.shot("02-editor-filter-matches-nothing")
        self.click("linksCancelButton")
        self.assertTrue(wait_until(lambda: not hook.item("linksSaveButton").get("visible"), 10))

        # Beta has no links: the first other protocol, not its own.
        self.open_editor("Beta")
        self.assertEqual(hook.item("destinationProtocolBox")["displayText"], "Alpha")
        self.assertFalse(hook.wait_item("linkCheck_a")["checked"])
        self.shot("03-editor-on-the-first-other")

    def test_protocol_form_in_the_users_words(self):
        hook = self.start_signed_in()
        self.click("newConnectionButton")
        self.click("connectionType_Iot")
        self.click("protocolType_MQTT")
        hook.wait_item("field_Ip")
        for label in ("Protocol name *", "Host", "Port", "Client ID", "Username", "Password"):
            hook.wait_text(label, exact=True)
        # Labels for people, not the setting's key.
        self.assertIsNone(hook.find_text("ClientID"))
        scoped = [entry["text"] for entry in hook.texts()
                  if any(scope in entry["text"] for scope in ("(connection)", "(protocol)", "(custom)"))]
        self.assertEqual(scoped, [])

        # The switch and its label read as one line.
        switch = self.settled("field_SparkplugEnabled")
        label = hook.wait_text("Publish as a Sparkplug B Edge Node", exact=True)
        middle = label["y"] + label["h"] // 2
        self.assertTrue(switch["y"] <= middle <= switch["y"] + switch["h"], (switch, label))
        self.assertLess(label["x"] - switch["x"], 80, (switch, label))

        # Show appears with a typed password and shows it.
        self.assertFalse(hook.item("showHide_Pass")["visible"])
        self.type_into("field_Pass", "typed-s3cret")
        hook.wait_item("showHide_Pass")
        self.assertNotEqual(hook.item("field_Pass")["displayText"], "typed-s3cret")
        self.click("showHide_Pass")
        self.assertTrue(wait_until(lambda: hook.item("field_Pass")["displayText"] == "typed-s3cret", 5))
        self.shot("01-mqtt-form")

        self.type_into("field_name", "x")
        self.replace_text("field_name", "")
        hook.wait_text("This field is required.")
        self.shot("02-mqtt-form-name-required")


if __name__ == "__main__":
    unittest.main()
