"""What the window shows of a protocol follows the service, whoever changed
it: the selected connection's tags, details and mappings while another
administrator changes them from the command line, and a tag saved in the
links editor, each within a second, without the user selecting anything.
And the links editor saves its user's edit while others remove and rename
other protocols; where the edit itself points at a protocol that went, the
window says which and keeps the edit."""
import json
import sys
import time
import unittest

from plant_window import NOT_ANSWERING, PASSWORD, PlantWindowTest
from window_harness import free_port, wait_until

# How soon a view shows a change the service holds.
FOLLOWS_S = 1.0


def server(port, tags=(), links=()):
    """A Modbus TCP server with tags on holding registers; links are
    (tag, protocol, tag)."""
    return {"Type": "Modbus TCP Server",
            "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1", "Holdings": 10},
            "Tags": [{"Name": tag, "CustomData": {"RegisterType": 4, "Address": index},
                      "Links": [{"DestinationProtocol": to, "DestinationTag": target}
                                for source, to, target in links if source == tag]}
                     for index, tag in enumerate(tags)]}


class FollowsChangesWindowTest(PlantWindowTest):
    def open_window(self, protocols):
        self.endpoint = self.start_service(protocols, env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)
        self.assert_rows(sorted(protocols))
        return hook

    def tags(self, protocol):
        return {tag["Name"]: tag for tag in self.protocols()[protocol].get("Tags", [])}

    def shown_within(self, what, condition, bound=FOLLOWS_S):
        """condition holds within bound of now, the moment the service
        held the change; the time it took is told."""
        began = time.monotonic()
        shown = wait_until(condition, max(bound, 15), 0.05)
        took = time.monotonic() - began
        if not shown:
            self.fail("%s never showed (see %s)" % (what, self.shot("never-shown")))
        self.assertLess(took, bound, "%s showed only after %.2f s" % (what, took))
        sys.stderr.write("%s showed after %d ms\n" % (what, took * 1000))

    def found(self, name):
        return lambda: self.hook.item(name).get("found")

    def gone(self, name):
        return lambda: not self.hook.item(name).get("found")

    def says(self, name, text):
        return lambda: text in (self.hook.item(name).get("text") or "")

    def test_the_selected_connection_follows_another_administrators_changes(self):
        self.open_window({"Tank": server(free_port(), ["level"]), "Spare": server(free_port(), ["in"])})
        self.click("protocolRow_Tank")
        self.hook.wait_item("tagRow_level")
        self.shot("01-tank-selected")
        port = free_port()

        def add_flow(protocols):
            protocols["Tank"]["Tags"].append({"Name": "flow", "CustomData": {"RegisterType": 4, "Address": 3}})

        def remove_level(protocols):
            protocols["Tank"]["Tags"] = [tag for tag in protocols["Tank"]["Tags"] if tag["Name"] != "level"]

        def move_port(protocols):
            protocols["Tank"]["CustomData"]["Port"] = str(port)

        def link_flow(protocols):
            flow = next(tag for tag in protocols["Tank"]["Tags"] if tag["Name"] == "flow")
            flow["Links"] = [{"DestinationProtocol": "Spare", "DestinationTag": "in"}]

        steps = [
            ("a tag added", add_flow, lambda: self.found("tagRow_flow")() and self.says("inspectorTagCount", "2 tags")()),
            ("a tag removed", remove_level, lambda: self.gone("tagRow_level")() and self.says("inspectorTagCount", "1 tag")()),
            ("the port changed", move_port, self.says("inspectorEndpoint", str(port))),
            ("a link added", link_flow, self.found("mappingRow_Tank_flow_Spare_in")),
        ]
        for number, (what, change, shown) in enumerate(steps, start=2):
            with self.subTest(what):
                self.apply_with(change)
                self.shown_within(what, shown)
                self.shot("%02d-%s" % (number, what.replace(" ", "-")))
        # Still the row the user selected, and nothing else was needed.
        self.assertEqual(self.hook.item("inspectorName")["text"], "Tank")

    def add_tag_in_editor(self, protocol, name, address):
        self.choose("tagManagementProtocolBox", protocol)
        self.click("addTagButton")
        self.hook.wait_text("Create Tag", exact=True)
        self.replace_text("tagField_name", name)
        self.replace_text("tagField_address", str(address))
        self.choose("tagField_registerType", "Holding registers")
        self.click("tagFormSaveButton")
        self.assertTrue(wait_until(lambda: not self.hook.item("tagFormSaveButton").get("visible"), 10),
                        "the tag form stayed open")

    def open_editor(self, protocol):
        self.click("protocolRow_" + protocol)
        self.click("manageLinksButton")
        self.hook.wait_item("linksSaveButton")

    def save(self):
        """Save pressed, and the editor closed."""
        self.click("linksSaveButton")
        if not wait_until(lambda: not self.hook.item("linksSaveButton").get("visible"), 20, 0.05):
            self.fail("the editor stayed open (see %s)" % self.shot("editor-stayed-open"))

    def tank_shows(self, tag, count):
        return lambda: self.found("tagRow_" + tag)() and self.says("inspectorTagCount", "%d tags" % count)()

    def test_a_tag_saved_in_the_links_editor_shows_at_once(self):
        self.open_window({"Tank": server(free_port(), ["level"]), "Spare": server(free_port())})
        for number, tag in enumerate(("t1", "t2", "t3"), start=1):
            self.open_editor("Tank")
            self.add_tag_in_editor("Tank", tag, number)
            self.save()
            self.shown_within("tag " + tag, self.tank_shows(tag, number + 1))
            self.assertIn(tag, self.tags("Tank"))
            self.shot("%02d-%s-shown" % (number, tag))

        # A save the service answers only after the window gave up waiting:
        # the editor stays open saying so, and behind it the connection
        # shows the tag the service saved after all.
        self.open_editor("Tank")
        self.add_tag_in_editor("Tank", "late", 4)

        def given_up():
            self.dismiss(NOT_ANSWERING)
            self.hook.wait_text("Could not save links changes.")
        self.held_past_the_give_up(lambda: self.click("linksSaveButton"), given_up)
        self.hook.wait_text("Protocol 'Tank' was saved after all.", exact=True)
        self.assertIn("late", self.tags("Tank"))
        self.shown_within("the tag saved after all", self.tank_shows("late", 5))
        self.shot("04-late-shown")
        self.dismiss("Korvane service")

    def test_links_editor_saves_while_others_remove_and_rename_protocols(self):
        self.open_window({"Tank": server(free_port(), ["level"]), "Spare": server(free_port(), ["in"]),
                          "Other": server(free_port(), ["x"]), "Pump": server(free_port(), ["p"])})
        self.open_editor("Tank")
        self.add_tag_in_editor("Tank", "flow", 2)
        self.choose("destinationProtocolBox", "Spare")
        self.click("linkCheck_in")
        self.assertTrue(wait_until(lambda: self.hook.item("linkScriptButton_in")["enabled"], 10))

        def remove_other_rename_pump(protocols):
            del protocols["Other"]
            protocols["Pump2"] = protocols.pop("Pump")
        self.apply_with(remove_other_rename_pump)
        self.assert_rows(["Pump2", "Spare", "Tank"])
        self.shot("01-edited-while-others-removed-and-renamed")
        self.save()

        tank = self.tags("Tank")
        self.assertIn("flow", tank)
        self.assertEqual([(link["DestinationProtocol"], link["DestinationTag"]) for link in tank["level"]["Links"]],
                         [("Spare", "in")])
        self.shown_within("the saved tag and link", lambda: self.found("tagRow_flow")()
                          and self.found("mappingRow_Tank_level_Spare_in")())
        self.shot("02-saved-and-shown")

    def test_a_link_to_a_protocol_removed_meanwhile_is_named_and_the_edit_kept(self):
        self.open_window({"Tank": server(free_port(), ["level"]), "Other": server(free_port(), ["x"]),
                          "Spare": server(free_port())})
        self.open_editor("Tank")
        self.add_tag_in_editor("Tank", "flow", 2)
        self.choose("destinationProtocolBox", "Other")
        self.click("linkCheck_x")
        self.assertTrue(wait_until(lambda: self.hook.item("linkScriptButton_x")["enabled"], 10))
        self.apply_with(lambda protocols: protocols.pop("Other"))
        self.assert_rows(["Spare", "Tank"])
        revision = json.loads(self.service_call(self.endpoint, "config"))["revision"]

        self.click("linksSaveButton")
        said = "protocol 'Other' no longer exists"
        self.hook.wait_text(said)
        self.shot("01-link-to-removed-protocol-named")
        self.dismiss(said)
        self.hook.wait_text("Could not save links changes.")
        # The edit is still there: the new tag, the link, the editor open.
        self.assertTrue(self.hook.item("linksSaveButton")["visible"])
        self.assertTrue(self.hook.item("linkCheck_x")["checked"])
        self.choose("tagManagementProtocolBox", "Tank")
        self.hook.wait_text("flow", exact=True)
        self.shot("02-edit-kept")
        self.assertEqual(json.loads(self.service_call(self.endpoint, "config"))["revision"], revision)

        # Without that link the rest of the edit goes in.
        self.click("linkCheck_x")
        self.assertTrue(wait_until(lambda: not self.hook.item("linkCheck_x")["checked"], 10))
        self.save()
        self.assertIn("flow", self.tags("Tank"))
        self.assertEqual(self.tags("Tank")["level"].get("Links", []), [])
        self.shown_within("the saved tag", self.found("tagRow_flow"))
        self.shot("03-rest-saved")


if __name__ == "__main__":
    unittest.main()
