"""The window words things as its own forms do: a server that never came up
failed to start (it lost no connection) for the reason its log gives, counts read in the singular and
the plural, and the Modbus client's tag form calls the unit id "Address"
as the connection form does."""
import glob
import os
import socket
import unittest

from plant_window import PASSWORD, PlantWindowTest, modbus_server
from window_harness import free_port, wait_until


class WordsWindowTest(PlantWindowTest):
    def test_words_as_the_forms_say_them(self):
        # Kiln's port is taken before the service starts it.
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        press_port = free_port()
        meter = {"Type": "Modbus TCP Client",
                 "CustomData": {"Ip": "127.0.0.1", "Port": str(press_port), "id": "1", "PollingTime": "500"},
                 "Tags": [{"Name": "value", "CustomData": {"RegisterType": 4, "Address": 0}}]}
        self.endpoint = self.start_service({"Kiln": modbus_server(taken.getsockname()[1]),
                                            "Press": modbus_server(press_port, ["level"]), "Meter": meter},
                                           env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)
        hook.wait_text("Protocol Kiln failed to start", timeout=40)
        self.assertIsNone(hook.find_text("lost connection"))
        # Why, in the words of the service's log.
        reason = "The bound address is already in use"
        hook.wait_text(reason, exact=True, timeout=5)
        logged = ""
        for path in glob.glob(os.path.join(self.root, "state", "logs", "daily", "*.log")):
            with open(path, errors="replace") as log:
                logged += log.read()
        self.assertIn("[protocol name Kiln]", logged)
        self.assertIn(reason, logged)
        self.shot("01-failed-to-start")
        self.dismiss("Protocol Kiln failed to start")
        self.assert_rows(["Kiln", "Meter", "Press"])

        self.click("protocolRow_Press")
        self.assertTrue(wait_until(lambda: hook.item("inspectorTagCount").get("text") == "1 tag", 10),
                        hook.item("inspectorTagCount"))
        self.click("protocolRow_Meter")
        self.click("manageLinksButton")
        hook.wait_item("linksSaveButton")
        self.choose("tagManagementProtocolBox", "Meter")
        self.click("addTagButton")
        self.assertEqual(hook.wait_item("tagField_id")["accessibleName"], "Address")
        self.assertTrue(hook.find_text("Address *", exact=True))
        self.assertIsNone(hook.find_text("Slave/Server id"))
        self.shot("02-tag-form-address")


if __name__ == "__main__":
    unittest.main()
