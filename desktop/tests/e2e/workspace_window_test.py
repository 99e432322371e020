"""The workspace's tag and mapping pages attached to the real service: one
direction of a two-way mapping removed, a mapping added with its reverse,
a self mapping refused, and a tag removed after a question that counts its
mappings; the service's configuration read back with korvane --service."""
import json
import unittest

from window_harness import WindowTest, brightest, modbus_server, wait_until

PASSWORD = "workspace-pass"


class WorkspaceWindowTest(WindowTest):
    def setUp(self):
        super().setUp()
        self.endpoint = self.start_service({
            "Tank": modbus_server([("level", 0, [("Reader", "value")]), ("flow", 1, [])]),
            "Reader": modbus_server([("value", 0, [("Tank", "level")]), ("total", 1, [])])},
            env=self.account_stub())
        self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)

    def links(self):
        """Every link the service holds, as "protocol.tag>protocol.tag"."""
        protocols = json.loads(self.service_call(self.endpoint, "config"))["protocols"]
        return sorted("%s.%s>%s.%s" % (name, tag["Name"], link["DestinationProtocol"], link["DestinationTag"])
                      for name, protocol in protocols.items() for tag in protocol.get("Tags", [])
                      for link in tag.get("Links", []))

    def tags(self):
        protocols = json.loads(self.service_call(self.endpoint, "config"))["protocols"]
        return {name: sorted(tag["Name"] for tag in protocol.get("Tags", [])) for name, protocol in protocols.items()}

    def confirm(self, title, text, button):
        self.hook.wait_text(title, exact=True)
        self.hook.wait_text(text, exact=True)
        self.shot(button.lower().replace(" ", "-") + "-question")
        self.click("confirmButton")

    def test_tags_and_mappings_changed_from_the_workspace(self):
        hook = self.hook
        # The page made at sign-in lists the mappings the service already holds.
        hook.wait_text("Tag mappings · 2 directions", exact=True)
        self.click("protocolRow_Tank")
        hook.wait_text("Tag mappings · 2 directions", exact=True)
        self.shot("01-two-way-mapping")

        # One direction goes; its reverse and both tags stay.
        self.click("mappingRow_Tank_level_Reader_value")
        self.click("removeDirectionButton")
        self.confirm("Remove this direction?",
                     "Tank / level → Reader / value. Only this direction is removed; any reverse mapping and both "
                     "tags remain.", "Remove direction")
        hook.wait_text("Removed the mapping direction.", exact=True)
        self.assertEqual(self.links(), ["Reader.value>Tank.level"])
        self.assertEqual(self.tags(), {"Reader": ["total", "value"], "Tank": ["flow", "level"]})
        # One of a thing reads in the singular.
        hook.wait_text("Tag mappings · 1 direction", exact=True)
        self.shot("01b-one-direction-left")

        # A tag mapped to itself is refused in the dialog; another tag of
        # another connection, with its reverse, goes in one save.
        self.click("addMappingButton")
        hook.wait_text("Add mapping", exact=True)
        hook.wait_text("A tag cannot be mapped to itself.", exact=True)
        self.assertFalse(hook.item("applyMappingButton")["enabled"])
        self.shot("02-self-mapping-refused")
        self.choose("mappingFromTagBox", "flow")
        self.choose("mappingToConnectionBox", "Reader")
        self.choose("mappingToTagBox", "total")
        self.click("alsoReverseCheck")
        self.shot("03-mapping-with-reverse")
        self.click("applyMappingButton")
        hook.wait_text("Added mapping with its reverse direction.", exact=True)
        self.assertFalse(hook.item("applyMappingButton").get("visible"))
        self.assertEqual(self.links(), ["Reader.total>Tank.flow", "Reader.value>Tank.level", "Tank.flow>Reader.total"])
        hook.wait_text("Tag mappings · 3 directions", exact=True)
        hook.wait_text("both ways", exact=True)
        self.shot("04-mapping-added")

        # With no tag chosen, Remove tag is greyed as Edit selected is:
        # pressed, it asks nothing.
        self.click("protocolRow_Reader")
        hook.wait_item("tagRow_value")
        self.assertFalse(hook.item("removeTagPanelButton")["enabled"])
        shot = self.shot("05-no-tag-chosen")
        remove, edit = (brightest(shot, self.settled(name)) for name in ("removeTagPanelButton", "editTagPanelButton"))
        self.assertAlmostEqual(remove, edit, delta=0.05, msg="Remove tag looks pressable")
        self.click("removeTagPanelButton")

        # A tag goes with the mappings the question counted.
        self.click("tagRow_value")
        hook.wait_item("removeTagPanelButton", lambda item: item.get("enabled"))
        self.assertIsNone(hook.find_text('Remove tag "'))
        self.click("removeTagPanelButton")
        self.confirm('Remove tag "value"?',
                     "Remove this tag from Reader and its 1 incoming/outgoing mapping direction. "
                     "The connection remains.", "Remove tag")
        hook.wait_text('Removed tag "value".', exact=True)
        self.assertEqual(self.tags(), {"Reader": ["total"], "Tank": ["flow", "level"]})
        self.assertEqual(self.links(), ["Reader.total>Tank.flow", "Tank.flow>Reader.total"])
        self.assertTrue(wait_until(lambda: not hook.item("tagRow_value").get("visible"), 5))
        self.shot("06-tag-removed")


if __name__ == "__main__":
    unittest.main()
