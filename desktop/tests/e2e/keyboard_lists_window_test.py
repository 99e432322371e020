"""The window's lists driven by keys, attached to the real service: the
arrows move the selection and keep it in view, Enter opens what the Edit
button opens, Delete asks what the Remove button asks and does what it
does; the focused list and its selected row show it, and a screen reader
gets a name for both. The service's configuration is read back with
korvane --service config."""
import json
import unittest

from window_harness import WindowTest, modbus_server, wait_until, write_daily_log

PASSWORD = "keys-pass"
# Enough connections that the protocol list scrolls.
SPARE = ["Zone%02d" % number for number in range(1, 11)]


class KeyboardListsWindowTest(WindowTest):
    def setUp(self):
        super().setUp()
        protocols = {"Tank": modbus_server([("level", 0, [("Reader", "value")]), ("flow", 1, []),
                                            ("spill", 2, [])]),
                     "Reader": modbus_server([("value", 0, [("Tank", "level")]), ("total", 1, [])])}
        protocols.update({name: modbus_server([]) for name in SPARE})
        self.endpoint = self.start_service(protocols, env=self.account_stub())
        self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)

    def config(self):
        return json.loads(self.service_call(self.endpoint, "config"))["protocols"]

    def links(self):
        return sorted("%s.%s>%s.%s" % (name, tag["Name"], link["DestinationProtocol"], link["DestinationTag"])
                      for name, protocol in self.config().items() for tag in protocol.get("Tags", [])
                      for link in tag.get("Links", []))

    def tags(self, protocol):
        return sorted(tag["Name"] for tag in self.config()[protocol].get("Tags", []))

    def wait_selected(self, row):
        return self.hook.wait_item(row, lambda item: item.get("found") and item.get("visible")
                                   and item.get("selected"))

    def select_row(self, row):
        """Clicks a row until it is selected, as a person clicks again: on a
        loaded machine a click now and then selects nothing."""
        for _ in range(4):
            self.click(row)
            if wait_until(lambda: self.hook.item(row).get("selected"), 3, 0.1):
                return
        self.fail("%s was never selected (see %s)" % (row, self.shot("row-never-selected")))

    def assert_inside(self, row, view):
        inner, outer = self.hook.item(row), self.hook.item(view)
        self.assertTrue(outer["y"] <= inner["y"] and inner["y"] + inner["h"] <= outer["y"] + outer["h"],
                        "%s (%r) is not in view in %s (%r)" % (row, inner, view, outer))

    def test_protocol_list_by_keys(self):
        hook = self.hook
        # Tab reaches the list itself while nothing is selected; Down takes
        # the first row.
        self.tab_to("protocolList")
        self.assertEqual(hook.focus()["accessibleName"], "Protocols")
        self.assertTrue(hook.item("protocolListFocusFrame")["visible"])
        self.keys("Down")
        # The keys go to the selected row, which a screen reader reads out.
        self.assertEqual(self.hook.wait_focus("protocolRow_Reader")["accessibleName"],
                         "Reader, Modbus TCP Server, " + self.status_of("Reader"))
        self.assertTrue(self.wait_selected("protocolRow_Reader"))
        hook.wait_item("inspectorName", lambda item: item.get("text") == "Reader")

        # The arrows move the selection, and the inspector follows it.
        self.keys("Down")
        hook.wait_item("inspectorName", lambda item: item.get("text") not in ("Reader", ""))
        below = hook.item("inspectorName")["text"]
        self.wait_selected("protocolRow_" + below)
        self.hook.wait_focus("protocolRow_" + below)
        self.assertFalse(hook.item("protocolRow_Reader")["selected"])
        self.keys("Up")
        hook.wait_item("inspectorName", lambda item: item.get("text") == "Reader")
        self.shot("01-protocol-selected-by-keys")

        # End goes to the last row, scrolled into view; Home back to the first.
        self.keys("End")
        last = wait_until(lambda: next((name for name in ["Reader", "Tank"] + SPARE
                                         if hook.item("protocolRow_" + name).get("selected")), None), 10)
        self.assertTrue(last)
        self.assertEqual(hook.item("inspectorName")["text"], last)
        self.assert_inside("protocolRow_" + last, "protocolList")
        self.shot("02-last-protocol-in-view")
        self.keys("Home")
        first = hook.wait_item("inspectorName", lambda item: item.get("text") != last)["text"]
        self.assert_inside("protocolRow_" + first, "protocolList")

        # Enter edits the selected connection, as the Edit button does.
        self.keys("Down")
        hook.wait_item("inspectorName", lambda item: item.get("text") != first)
        chosen = hook.item("inspectorName")["text"]
        self.keys("Return")
        hook.wait_item("wizardTitle", lambda item: item.get("visible") and item.get("text") == "Edit " + chosen)
        self.shot("03-enter-edits-connection")
        self.click("wizardCancelButton")
        hook.wait_item("wizardTitle", lambda item: not item.get("visible"))

        # Delete asks the Delete button's question: No keeps the connection,
        # Yes removes it.
        hook.wait_item("protocolList")
        self.click("protocolRow_" + chosen)
        self.hook.wait_focus("protocolRow_" + chosen)
        self.keys("Delete")
        hook.wait_text('Delete connection "%s"' % chosen)
        self.shot("04-delete-asks")
        self.click_button("No")
        self.assertTrue(wait_until(lambda: hook.find_text('Delete connection "%s"' % chosen) is None, 10))
        self.assertIn(chosen, self.config())
        self.hook.wait_focus("protocolRow_" + chosen)
        self.keys("Delete")
        hook.wait_text('Delete connection "%s"' % chosen)
        self.click_button("Yes")
        hook.wait_text('Deleted connection "%s".' % chosen, exact=True)
        self.assertTrue(wait_until(lambda: chosen not in self.config(), 10))

    def test_tags_and_mappings_by_keys(self):
        hook = self.hook
        self.select_row("protocolRow_Tank")
        hook.wait_item("tagRow_level")
        self.click("tagRow_level")
        self.hook.wait_focus("tagRow_level")
        self.assertEqual(hook.item("tagsPanelList")["accessibleName"], "Tags of Tank")
        self.assertTrue(hook.item("tagsPanelListFocusFrame")["visible"])
        # The rows read flow, level, spill: the arrows stop at either end.
        self.keys("Down")
        self.assertEqual(self.hook.wait_focus("tagRow_spill")["accessibleName"], "spill, Address 2")
        self.assertTrue(self.wait_selected("tagRow_spill"))
        self.assertFalse(hook.item("tagRow_level")["selected"])
        self.keys("Down", "Down", "Up", "Up", "Up")
        self.wait_selected("tagRow_flow")
        self.hook.wait_focus("tagRow_flow")
        self.assertTrue(hook.item("editTagPanelButton")["enabled"])
        self.shot("05-tag-selected-by-keys")

        # Enter opens the tag's form, as Edit selected does; Cancel leaves it.
        self.keys("Return")
        hook.wait_item("tagFormTitle", lambda item: item.get("visible") and item.get("text") == "Edit Tag")
        self.shot("06-enter-edits-tag")
        self.click("tagFormCancelButton")
        hook.wait_item("tagFormTitle", lambda item: not item.get("visible"))
        self.click("linksCancelButton")
        hook.wait_item("tagLinksDialog", lambda item: not item.get("visible"))

        # Delete asks what Remove tag asks, and removes what it removes.
        self.click("tagRow_flow")
        self.hook.wait_focus("tagRow_flow")
        self.keys("Delete")
        hook.wait_text('Remove tag "flow"?', exact=True)
        self.shot("07-delete-asks-tag")
        self.click("confirmButton")
        hook.wait_text('Removed tag "flow".', exact=True)
        self.assertEqual(self.tags("Tank"), ["level", "spill"])

        # The mappings: arrows, then Delete asks what Remove direction asks.
        hook.wait_text("Tag mappings · 2 directions", exact=True)
        first = "mappingRow_Reader_value_Tank_level"
        second = "mappingRow_Tank_level_Reader_value"
        self.click(first)
        self.assertEqual(self.hook.wait_focus(first)["accessibleName"], "Reader value to Tank level, both ways")
        self.assertTrue(self.wait_selected(first))
        self.assertEqual(hook.item("mappingsList")["accessibleName"], "Tag mappings")
        self.keys("Down")
        self.wait_selected(second)
        self.hook.wait_focus(second)
        self.assertFalse(hook.item(first)["selected"])
        self.shot("08-mapping-selected-by-keys")
        self.keys("Delete")
        hook.wait_text("Remove this direction?", exact=True)
        hook.wait_text("Tank / level → Reader / value. Only this direction is removed; any reverse mapping and "
                       "both tags remain.", exact=True)
        self.click("confirmButton")
        hook.wait_text("Removed the mapping direction.", exact=True)
        self.assertEqual(self.links(), ["Reader.value>Tank.level"])

    def test_manage_links_by_keys(self):
        hook = self.hook
        self.click("protocolRow_Tank")
        self.click("manageLinksButton")
        # The first field has the keys; Tab follows the layout.
        self.assertEqual(self.hook.wait_focus("senderProtocolBox")["accessibleName"], "Sender protocol")
        self.framed("senderProtocolBox")
        for name, said in [("senderTagBox", "Sender tag"), ("destinationProtocolBox", "Destination protocol"),
                           ("destinationFilterField", "Search destination tags")]:
            self.keys("Tab")
            self.assertEqual(self.hook.wait_focus(name)["accessibleName"], said)
        self.shot("09-links-tab-order")

        # The managed tag: Enter edits it as Edit does, Delete removes it
        # from the session as Remove does.
        self.tab_to("managedTagBox")
        self.assertEqual(hook.focus()["accessibleName"], "Managed tag")
        managed = hook.item("managedTagBox")["displayText"]
        self.keys("Return")
        hook.wait_item("tagFormTitle", lambda item: item.get("visible") and item.get("text") == "Edit Tag")
        self.keys("Escape")
        hook.wait_item("tagFormTitle", lambda item: not item.get("visible"))
        self.hook.wait_focus("managedTagBox")
        self.keys("Delete")
        hook.wait_item("managedTagBox", lambda item: item.get("displayText") != managed)
        self.shot("09b-managed-tag-removed-in-the-session")

        # Escape leaves as Cancel does: nothing saved.
        self.keys("Escape")
        hook.wait_item("linksSaveButton", lambda item: not item.get("visible"))
        self.assertEqual(self.links(), ["Reader.value>Tank.level", "Tank.level>Reader.value"])
        self.assertEqual(self.tags("Tank"), ["flow", "level", "spill"])

        # Again: the sender tag and destination chosen by arrows, a link
        # ticked with Space in the destination list, and Enter saves.
        self.click("manageLinksButton")
        self.hook.wait_focus("senderProtocolBox")
        self.keys("Tab")
        self.hook.wait_focus("senderTagBox")
        self.keys("End")
        hook.wait_item("senderTagBox", lambda item: item.get("displayText") == "spill")
        self.keys("Tab")
        self.hook.wait_focus("destinationProtocolBox")
        self.keys("Home")
        hook.wait_item("destinationProtocolBox", lambda item: item.get("displayText") == "Reader")
        self.keys("Tab", "Tab")
        self.assertEqual(self.hook.wait_focus("destinationTagList")["accessibleName"], "Destination tags")
        self.assertTrue(hook.item("destinationTagListFocusFrame")["visible"])
        self.keys("Down")
        row = self.hook.wait_focus("destinationRow_total")
        self.assertTrue(row["selected"])
        self.keys("space")
        self.assertEqual(hook.wait_item("linkCheck_total", lambda item: item.get("checked"))["accessibleName"],
                         "Link to total")
        self.assertIn("linked", self.hook.focus()["accessibleName"])
        self.shot("10-link-ticked-by-keys")
        self.keys("shift+Tab", "Return")
        hook.wait_item("linksSaveButton", lambda item: not item.get("visible"))
        self.assertEqual(self.links(), ["Reader.value>Tank.level", "Tank.level>Reader.value",
                                        "Tank.spill>Reader.total"])


class KeyboardLogsWindowTest(WindowTest):
    def test_log_lines_by_keys(self):
        # More lines than the window shows.
        write_daily_log(self.root, ["[LEVEL=INFO] line %d" % index for index in range(200)])
        endpoint = self.start_service({}, env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", endpoint], PASSWORD)
        self.watch_logs()
        self.assertTrue(wait_until(lambda: "line 199" in hook.item("logView")["text"], 60))

        # Tab goes from the search through its buttons to the lines.
        self.click("logSearchField")
        self.assertEqual(self.hook.wait_focus("logSearchField")["accessibleName"], "Search logs by keyword")
        for name in ["logSearchButton", "logClearButton", "deleteAllLogsButton", "logView"]:
            self.keys("Tab")
            self.hook.wait_focus(name)
        self.assertEqual(self.hook.focus()["accessibleName"], "Log lines")
        self.assertTrue(hook.item("logViewFocusFrame")["visible"])
        self.assertTrue(wait_until(lambda: self.line_in_view("line 0"), 10))
        self.assertFalse(self.line_in_view("line 199"))
        # The view follows the keys down to the last line, and back up.
        self.keys("ctrl+End")
        self.assertTrue(wait_until(lambda: self.line_in_view("line 199"), 10), "the last line never came into view")
        self.assertFalse(self.line_in_view("line 0"))
        self.shot("11-log-lines-followed-by-keys")
        self.keys("ctrl+Home")
        self.assertTrue(wait_until(lambda: self.line_in_view("line 0"), 10), "the first line never came back")

    def line_in_view(self, text):
        """Whether the line that reads text is inside the part of the log
        view that shows."""
        for item in self.hook.ask({"cmd": "lines", "window": "logsWindow"})["items"]:
            seen = item["seen"]
            for block in item["blocks"]:
                for line in block["lines"]:
                    if line["text"].strip() == text:
                        return seen["y"] <= line["y"] and line["y"] + line["h"] <= seen["y"] + seen["h"]
        return False

if __name__ == "__main__":
    unittest.main()
