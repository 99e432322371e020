"""The links editor's Save as people make it on a plant-sized configuration
(about 2 MB) held by the real service: many sessions saved quickly one
after another, two windows saving the same protocol from the same copy, a
service that restarts between opening and saving, and a save of two
protocols of which the service refuses one."""
import os
import signal
import socket
import time
import unittest

from plant_window import PlantWindowTest
from window_harness import SLOW_REFRESH, STILL_LOADING, free_port, wait_until

PASSWORD = "saves-pass"
SESSIONS = 100
CONFLICT = "changed by someone else since you opened it"
# The box's text; the page's own line about the lost service stays while it is away.
LOST = "The connection to the Korvane service was lost. Reconnecting..."


def server(tags):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(free_port()), "id": "1"},
            "Tags": tags}


def register(name, address, **extra):
    return {"Name": name, "CustomData": dict({"RegisterType": 4, "Address": address}, **extra)}


def plant():
    """Station's tag level is the sender; t000.. are the tags sessions link
    it to; Bulk carries the 2 MB every save of the service writes."""
    station = [register("level", 0)] + [register("t%03d" % i, i + 1) for i in range(SESSIONS)]
    bulk = [register("bulk%02d" % i, i, Note=chr(ord("a") + i) * (100 * 1024)) for i in range(20)]
    return {"Station": server(station), "Cloud": server([register("level", 0)]), "Bulk": server(bulk)}


class LinksSavesWindowTest(PlantWindowTest):
    def setUp(self):
        super().setUp()
        self.endpoint = self.start_service(plant(), env=self.account_stub())
        self.sign_in_service(self.endpoint, PASSWORD)

    def open_window(self, home):
        os.makedirs(home, exist_ok=True)
        hook = self.start_korvane(["--service-endpoint", self.endpoint], home=home)
        hook.wait_item("protocolList")
        return hook

    def links(self, protocol, tag, protocols=None):
        for entry in (protocols or self.protocols())[protocol].get("Tags", []):
            if entry["Name"] == tag:
                return sorted("%s.%s" % (link["DestinationProtocol"], link["DestinationTag"])
                              for link in entry.get("Links", []))
        return None

    def open_editor(self, protocol="Station"):
        if not self.hook.item("manageLinksButton").get("visible"):
            self.click("protocolRow_" + protocol)
        self.click("manageLinksButton")
        self.hook.wait_item("linksSaveButton")

    def tick(self, destination_tag, destination_protocol="Station", both_ways=False):
        """Links the sender tag (level) to a destination tag found with the
        filter; both ways when asked. The editor opens where the sender's
        links are, or on another protocol where it has none: the destination
        is chosen."""
        self.choose("destinationProtocolBox", destination_protocol)
        self.replace_text("destinationFilterField", destination_tag)
        self.click("linkCheck_" + destination_tag)
        self.assertTrue(wait_until(lambda: self.hook.item("linkScriptButton_" + destination_tag).get("enabled"), 10),
                        "%s was never linked" % destination_tag)
        if both_ways:
            self.click("sendBackCheck_" + destination_tag)

    def closed(self, timeout=15):
        return wait_until(lambda: not self.hook.item("linksSaveButton").get("visible"), timeout, 0.05)

    def save(self):
        self.click("linksSaveButton")
        if not self.closed():
            self.shot("editor-stayed-open")
            raise AssertionError("the editor stayed open after Save; shown: %r"
                                 % sorted({entry["text"] for entry in self.hook.texts()}))

    def press(self, name):
        """Clicks an item where it is now: the editor opens at the same place
        every time, so quick sessions need not wait for it to settle."""
        self.click(self.hook.wait_item(name))

    def type_filter(self, tag):
        """Types tag into the destination filter as a person does, and again
        should the field not show it: on a loaded machine the editor may take
        the first keys before its field has the focus."""
        for _ in range(3):
            self.press("destinationFilterField")
            self.display.xdotool("key", "ctrl+a", "BackSpace")
            self.display.xdotool("type", "--delay", "10", tag)
            if wait_until(lambda: self.hook.item("destinationFilterField").get("text") == tag, 5, 0.05):
                return
        self.shot("filter-never-took-" + tag)
        raise AssertionError("the filter never showed %s: %r" % (tag, self.hook.item("destinationFilterField")))

    def quick_session(self, tag):
        """One session as a practised user makes it: Manage Links, the tag
        typed into the filter, its box ticked, Save."""
        self.press("manageLinksButton")
        self.type_filter(tag)
        self.hook.wait_item("linkCheck_" + tag)
        self.press("linkCheck_" + tag)
        self.assertTrue(wait_until(lambda: self.hook.item("linkScriptButton_" + tag).get("enabled"), 10, 0.05),
                        "%s was never linked" % tag)
        self.press("linksSaveButton")
        self.assertTrue(self.closed(), "the editor stayed open after Save")

    def test_quick_sessions_lose_nothing(self):
        self.open_window(os.path.join(self.root, "window"))
        self.open_editor()
        self.tick("t000")
        self.shot("01-first-session-linked")
        self.save()
        for session in range(1, SESSIONS):
            time.sleep(0.1)
            self.quick_session("t%03d" % session)
        self.shot("02-after-%d-sessions" % SESSIONS)
        self.assertEqual(self.links("Station", "level"), ["Station.t%03d" % i for i in range(SESSIONS)])
        # The window shows what the service holds.
        self.open_editor()
        self.replace_text("destinationFilterField", "t099")
        self.assertTrue(wait_until(lambda: self.hook.item("linkScriptButton_t099").get("enabled"), 10),
                        "the last link is not shown")
        self.shot("03-last-link-shown")

    def test_second_window_from_the_same_copy_is_refused_and_keeps_its_edits(self):
        first_home, second_home = os.path.join(self.root, "first"), os.path.join(self.root, "second")
        self.open_window(first_home)
        first = self.korvane
        self.open_window(second_home)
        second = self.korvane
        # Both open the editor on Station as it is now.
        self.open_editor()
        self.tick("t001")
        self.use(os.path.join(first_home, "hook.sock"), first)
        self.open_editor()
        self.tick("t000")
        self.save()
        self.assertEqual(self.links("Station", "level"), ["Station.t000"])

        self.use(os.path.join(second_home, "hook.sock"), second)
        self.click("linksSaveButton")
        self.hook.wait_text(CONFLICT)
        self.shot("01-second-save-refused")
        self.dismiss(CONFLICT)
        self.hook.wait_text("Could not save links changes.")
        self.assertTrue(self.hook.item("linksSaveButton")["visible"])
        self.assertTrue(self.hook.item("linkScriptButton_t001")["enabled"], "the refused edit was lost")
        self.assertEqual(self.links("Station", "level"), ["Station.t000"])
        self.shot("02-edits-kept")
        # Saved again, the edit goes in beside the first window's.
        self.save()
        self.assertEqual(self.links("Station", "level"), ["Station.t000", "Station.t001"])

    def test_service_restarting_between_opening_and_saving(self):
        self.open_window(os.path.join(self.root, "window"))
        self.open_editor()
        self.tick("t005")
        os.killpg(self.service.pid, signal.SIGKILL)
        self.service.wait()
        self.dismiss(LOST)
        # A save while the service is away says so and keeps the edit.
        self.click("linksSaveButton")
        self.hook.wait_text("The Korvane service is not answering.")
        self.shot("01-save-while-the-service-is-away")
        self.dismiss("The Korvane service is not answering.")
        self.hook.wait_text("Could not save links changes.")
        self.assertTrue(self.hook.item("linkScriptButton_t005")["enabled"])

        # Back, the service first restores its account session, whose
        # account service is slow to answer, and only then loads its
        # configuration. Meanwhile the window keeps the protocols it shows,
        # and a save says why it cannot go in yet.
        self.start_service_again(env=self.account_stub(refreshes=[SLOW_REFRESH]))
        self.hook.wait_item("serviceState", lambda item: item.get("found") and not item.get("visible"), 6)
        self.click("linksSaveButton")
        self.hook.wait_text(STILL_LOADING)
        self.shot("02-save-while-the-service-loads")
        self.assertEqual(self.hook.item("protocolCount")["text"], "3 protocols")
        self.dismiss(STILL_LOADING)
        self.assertTrue(self.hook.item("linkScriptButton_t005")["enabled"], "the edit was lost")

        # Saved again once the service has loaded it. The save the window gave
        # up on may still be carried out by the service come back, which the
        # window then tells; so is a server that cannot take its port again
        # (another test's meanwhile) while the window watches it start.
        self.assertTrue(self.saved_again("linksSaveButton", "The Korvane service is not answering.", LOST,
                                         "Protocol 'Station' was saved after all.", "failed to connect",
                                         STILL_LOADING),
                        "the save never went in after the restart")
        self.shot("03-saved-after-the-restart")
        self.assertEqual(self.links("Station", "level"), ["Station.t005"])

    def test_one_protocol_of_a_save_refused_leaves_nothing_half_done(self):
        self.open_window(os.path.join(self.root, "window"))
        cloud_before = self.protocols()["Cloud"]
        # A link both ways changes Cloud, then Station.
        self.open_editor()
        self.tick("level", destination_protocol="Cloud", both_ways=True)
        self.shot("01-two-way-link")
        # Meanwhile an operator changes Station from the command line.
        self.apply_with(lambda protocols: protocols["Station"]["Tags"].append(register("spare", 500)))

        self.click("linksSaveButton")
        self.hook.wait_text(CONFLICT)
        self.shot("02-one-message")
        # A protocol that connects meanwhile does not take the reason away:
        # Extra, added while another program holds its port, comes up once
        # the port is free.
        extra = server([register("level", 0)])
        held = socket.socket()
        held.bind(("127.0.0.1", int(extra["CustomData"]["Port"])))
        held.listen()
        self.apply_with(lambda protocols: protocols.update(Extra=extra))
        self.assertTrue(wait_until(lambda: self.status_of("Extra") not in (None, "Connected"), 20),
                        "Extra never failed on its held port")
        held.close()
        self.wait_status("Extra", "Connected", timeout=60)
        self.assertIsNotNone(self.hook.find_text(CONFLICT), "the refusal closed when Extra connected")
        self.shot("03-message-stays-while-a-protocol-connects")
        self.dismiss(CONFLICT)
        self.hook.wait_text("Could not save links changes.")
        self.assertIsNone(self.hook.find_text(CONFLICT), "more than one message")
        after = self.protocols()
        self.assertEqual(after["Cloud"], cloud_before, "Cloud kept half of the refused save")
        self.assertEqual(self.links("Station", "level", after), [])
        self.assertIn("spare", [tag["Name"] for tag in after["Station"]["Tags"]])
        # The same edit saved again goes in whole, on the changed Station.
        self.save()
        after = self.protocols()
        self.assertEqual(self.links("Station", "level", after), ["Cloud.level"])
        self.assertEqual(self.links("Cloud", "level", after), ["Station.level"])
        self.assertIn("spare", [tag["Name"] for tag in after["Station"]["Tags"]])


if __name__ == "__main__":
    unittest.main()
