"""Connections from the window, attached to the real service: a new Modbus
server through the wizard and its form, read by mbpoll; a rename; refused
names; a delete that takes the links pointing at it along; a Save and a
delete the service is slow to answer; rows in name order whoever adds or
renames them, and a status line that goes once another client made it
untrue."""
import json
import os
import signal
import subprocess
import unittest

from plant_window import PlantWindowTest
from window_harness import free_port, wait_until

PASSWORD = "s3cret-pass"


def modbus_server(port, tag, linked_to):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                         "Holdings": 10},
            "Tags": [{"Name": tag, "CustomData": {"RegisterType": 4, "Address": 0},
                      "Links": [{"DestinationProtocol": linked_to[0], "DestinationTag": linked_to[1]}]}]}


class ConnectionsWindowTest(PlantWindowTest):
    def start_signed_in(self):
        env = self.account_stub()
        tank_port = free_port()
        self.endpoint = self.start_service({
            "Tank": modbus_server(tank_port, "level", ("Reader", "value")),
            "Reader": modbus_server(free_port(), "value", ("Tank", "level"))}, env=env)
        return self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)

    def service_configuration(self):
        return json.loads(self.service_call(self.endpoint, "config"))["protocols"]

    def scroll_form(self, clicks):
        form = self.settled("protocolConfigForm")
        self.display.xdotool("mousemove", str(form["x"] + form["w"] // 2), str(form["y"] + form["h"] // 2))
        for _ in range(clicks):
            self.display.xdotool("click", "5")

    def save_enabled(self):
        return self.hook.item("formSaveButton")["enabled"]

    def test_create_rename_and_delete(self):
        hook = self.start_signed_in()
        self.wait_status("Tank", "Connected")

        self.click("newConnectionButton")
        hook.wait_text("Select Connection Type")
        self.shot("01-connection-types")
        self.click("connectionType_Industrial")
        hook.wait_text("Select Protocol")
        self.click("protocolType_Modbus TCP Server")
        hook.wait_item("field_Ip")
        self.assertEqual(hook.item("field_Ip")["text"], "127.0.0.1")
        self.assertEqual(hook.item("field_Port")["text"], "1502")
        self.assertEqual(hook.item("field_id")["text"], "1")
        for label in ("Protocol name *", "Host *", "Port *", "Address *"):
            hook.wait_text(label, exact=True)
        self.shot("02-modbus-server-form")

        self.replace_text("field_Ip", "")
        hook.wait_text("This field is required.")
        self.assertFalse(self.save_enabled())
        self.shot("03-host-required")
        self.replace_text("field_Ip", "127.0.0.1")
        self.type_into("field_name", "Press")
        # A mistyped port is shown, never saved as some other number.
        self.replace_text("field_Port", "15o2")
        hook.wait_text("Enter a whole number from 1 to 65535.")
        self.assertFalse(self.save_enabled())
        self.shot("04-port-mistyped")
        port = free_port()
        self.replace_text("field_Port", str(port))
        self.assertTrue(wait_until(lambda: hook.find_text("Enter a whole number") is None, 5))
        self.scroll_form(10)
        self.replace_text("field_Holdings", "10")
        self.assertTrue(wait_until(self.save_enabled, 5))
        self.click("formSaveButton")
        self.wait_status("Press", "Disconnected")
        self.shot("05-press-created")

        self.click("toggleButton_Press")
        self.wait_status("Press", "Connected")
        read = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-a", "1", "-r", "1", "-c", "10", "-t", "4",
                               "-1", "127.0.0.1"], capture_output=True, text=True, timeout=20)
        self.assertEqual(read.returncode, 0, read.stdout + read.stderr)
        self.assertIn("[10]:", read.stdout)
        stored = self.service_configuration()["Press"]
        self.assertEqual(stored["Type"], "Modbus TCP Server")
        self.assertEqual((stored["CustomData"]["Port"], stored["CustomData"]["Holdings"], stored["Id"]),
                         (port, 10, "1"))

        # Rename: the status stays, only the new name reaches the service.
        self.click("protocolRow_Press")
        hook.wait_text("Endpoint: 127.0.0.1:%d" % port)
        self.shot("06-inspector")
        self.click("editConnectionButton")
        self.assertTrue(wait_until(lambda: hook.item("field_name")["text"] == "Press", 10))
        self.replace_text("field_name", "Press 2")
        self.click("formSaveButton")
        self.wait_status("Press 2", "Connected")
        self.assertFalse(hook.item("protocolRow_Press")["found"])
        names = set(self.service_configuration())
        self.assertIn("Press 2", names)
        self.assertNotIn("Press", names)

        # Names that are taken or would break link targets are refused.
        self.click("protocolRow_Press 2")
        self.click("editConnectionButton")
        self.assertTrue(wait_until(lambda: hook.item("field_name")["text"] == "Press 2", 10))
        for name, said in (("Tank", "Please use a name that is not empty or used by other protocol."),
                           ("Press::B", "Protocol names cannot contain '::'.")):
            self.replace_text("field_name", name)
            self.click("formSaveButton")
            hook.wait_text(said)
        self.shot("07-name-refused")
        self.click("wizardCancelButton")
        self.assertEqual(set(self.service_configuration()), {"Press 2", "Reader", "Tank"})

        # Delete: the question counts what goes, and the links to it go too.
        self.click("protocolRow_Tank")
        self.click("deleteConnectionButton")
        hook.wait_text('Delete connection "Tank", its 1 tag and 2 incoming/outgoing mapping directions? '
                       'Other connections remain.')
        self.shot("08-delete-question")
        self.click_button("Yes")
        hook.wait_text('Deleted connection "Tank".')
        self.assertTrue(wait_until(lambda: not hook.item("protocolRow_Tank")["found"], 10))
        stored = self.service_configuration()
        self.assertNotIn("Tank", stored)
        self.assertEqual(stored["Reader"]["Tags"][0]["Links"], [])
        self.shot("09-deleted")

    def test_a_save_and_a_delete_the_service_is_slow_to_answer(self):
        hook = self.start_signed_in()
        self.wait_status("Tank", "Connected")
        self.click("protocolRow_Tank")
        self.click("editConnectionButton")
        self.assertTrue(wait_until(lambda: hook.item("field_name")["text"] == "Tank", 10))
        self.replace_text("field_name", "Tank 2")
        os.killpg(self.service.pid, signal.SIGSTOP)
        try:
            self.click("formSaveButton")
            hook.wait_item("wizardSavingMessage")
            self.shot("01-form-saving")
            self.assertFalse(hook.item("formSaveButton")["enabled"], "a second save could start")
            self.assertFalse(hook.item("wizardCancelButton")["enabled"])
            self.display.xdotool("key", "Escape")
            self.assertFalse(wait_until(lambda: not hook.item("formSaveButton").get("visible"), 1),
                             "the form closed while saving")
        finally:
            os.killpg(self.service.pid, signal.SIGCONT)
        self.assertTrue(wait_until(lambda: not hook.item("formSaveButton").get("visible"), 15),
                        "the form stayed open once the service answered")
        self.wait_status("Tank 2", "Connected")
        self.assertEqual(set(self.service_configuration()), {"Tank 2", "Reader"})

        # A delete waits for the service too; the window goes on meanwhile.
        self.click("protocolRow_Reader")
        self.click("deleteConnectionButton")
        hook.wait_text('Delete connection "Reader"')
        os.killpg(self.service.pid, signal.SIGSTOP)
        try:
            self.click_button("Yes")
            # The window answers its user: another row can be chosen.
            self.click("protocolRow_Tank 2")
            hook.wait_text("Endpoint: 127.0.0.1:")
            self.shot("02-delete-waiting")
        finally:
            os.killpg(self.service.pid, signal.SIGCONT)
        self.assertTrue(wait_until(lambda: not hook.item("protocolRow_Reader")["found"], 15))
        stored = self.service_configuration()
        self.assertEqual(set(stored), {"Tank 2"})
        self.assertEqual(stored["Tank 2"]["Tags"][0]["Links"], [])

    def rows_in_order(self, names):
        """The list shows exactly names, top to bottom in this order."""
        self.assert_rows(sorted(names))
        where = lambda: [self.hook.item("protocolRow_" + name)["y"] for name in names]
        if not wait_until(lambda: where() == sorted(where()), 10):
            self.fail("rows not in the order %r (see %s)" % (names, self.shot("rows-out-of-order")))

    def test_rows_keep_name_order_and_a_status_line_goes_once_untrue(self):
        hook = self.open_plant()
        # A connection made in the window's own form.
        self.click("newConnectionButton")
        self.click("connectionType_Industrial")
        self.click("protocolType_Modbus TCP Server")
        hook.wait_item("field_Ip")
        self.type_into("field_name", "Alpha")
        self.replace_text("field_Port", str(free_port()))
        self.scroll_form(10)
        self.replace_text("field_Holdings", "10")
        self.assertTrue(wait_until(self.save_enabled, 5))
        self.click("formSaveButton")
        self.rows_in_order(["Alpha", "Spare", "Tank"])
        self.shot("01-created-in-name-order")

        # Renamed in the window's own form.
        self.click("protocolRow_Alpha")
        self.click("editConnectionButton")
        self.assertTrue(wait_until(lambda: hook.item("field_name")["text"] == "Alpha", 10))
        self.replace_text("field_name", "Zeta")
        self.click("formSaveButton")
        self.rows_in_order(["Spare", "Tank", "Zeta"])
        self.shot("02-renamed-in-name-order")

        # A deletion is said until another client makes the connection again.
        self.click("protocolRow_Spare")
        self.click("deleteConnectionButton")
        hook.wait_text('Delete connection "Spare"')
        self.click_button("Yes")
        said = 'Deleted connection "Spare".'
        hook.wait_text(said, exact=True)
        self.apply_with(lambda protocols: protocols.update(Beta=modbus_server(free_port(), "in", ("Tank", "level"))))
        self.rows_in_order(["Beta", "Tank", "Zeta"])
        self.assertTrue(hook.find_text(said, exact=True), "said no more while still true")
        self.shot("03-deleted-still-said")
        self.apply_with(lambda protocols: protocols.update(Spare=modbus_server(free_port(), "in", ("Tank", "level"))))
        self.rows_in_order(["Beta", "Spare", "Tank", "Zeta"])
        if not wait_until(lambda: hook.find_text(said) is None, 5):
            self.fail("%r stayed once Spare was back (see %s)" % (said, self.shot("still-said")))
        self.shot("04-deleted-no-more-said")


if __name__ == "__main__":
    unittest.main()
