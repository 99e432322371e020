"""The links editor as a person uses it, attached to the real service: tags
made in its tag forms, a link ticked and saved, traffic along it with mbpoll
and the mosquitto clients, a rename in a second session, and what leaving
without Save, or a save the service refuses, does to the edits."""
import json
import subprocess
import unittest

from window_harness import Lines, WindowTest, free_port, wait_until

PASSWORD = "links-pass"
TOPIC = "korvane/demo/temp"


def plant(modbus_port, broker_port):
    return {"Plc": {"Type": "Modbus TCP Server",
                    "CustomData": {"Ip": "127.0.0.1", "Port": str(modbus_port), "id": "1", "Holdings": 10},
                    "Tags": []},
            "Broker": {"Type": "MQTT Broker", "CustomData": {"Ip": "127.0.0.1", "Port": str(broker_port)},
                       "Tags": []},
            "Cloud": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": str(broker_port),
                                                     "id": "korvane-links"},
                      "Tags": []},
            "History": {"Type": "SQL Database", "CustomData": {"Ip": "127.0.0.1", "Port": str(free_port()),
                                                               "Database": "plant", "AiReportsEnabled": True,
                                                               "AiApiUrl": "http://127.0.0.1:9/", "AiApiKey": "model-key"},
                        "Tags": [{"Name": "temp"}]}}


class LinksEditorWindowTest(WindowTest):
    def start_attached(self, env):
        self.modbus_port = free_port()
        self.broker_port = free_port()
        self.endpoint = self.start_service(plant(self.modbus_port, self.broker_port), env=env)

    def start_signed_in(self):
        self.start_attached(self.account_stub())
        return self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)

    def config(self):
        return json.loads(self.service_call(self.endpoint, "config"))

    def tags(self, protocol):
        return {tag["Name"]: tag for tag in self.config()["protocols"][protocol].get("Tags", [])}

    def open_editor(self, protocol):
        self.click("protocolRow_" + protocol)
        self.click("manageLinksButton")
        self.hook.wait_text("Manage Links", exact=True)
        self.hook.wait_item("linksSaveButton")

    def add_tag(self, protocol, fields):
        """Adds a tag to protocol through the tag form: fields in order,
        each a text typed over the field or, for combo boxes, an entry."""
        self.choose("tagManagementProtocolBox", protocol)
        self.click("addTagButton")
        self.hook.wait_text("Create Tag", exact=True)
        for key, value, kind in fields:
            if kind == "combo":
                self.choose("tagField_" + key, value)
            else:
                self.replace_text("tagField_" + key, value)
        self.click("tagFormSaveButton")
        self.assertTrue(wait_until(lambda: not self.hook.item("tagFormSaveButton").get("visible"), 10),
                        "the tag form stayed open")

    def test_link_made_in_the_editor_carries_values(self):
        hook = self.start_signed_in()
        self.wait_status("Cloud", "Connected")
        self.open_editor("Plc")
        self.shot("01-editor-opened")
        self.add_tag("Plc", [("name", "temp", "text"), ("address", "5", "text"),
                             ("registerType", "Holding registers", "combo")])
        self.add_tag("Cloud", [("name", "temp", "text"), ("variable", TOPIC, "text")])
        self.shot("02-tags-added")
        # The new Modbus tag became the sender tag; nothing reached the
        # service yet.
        self.assertEqual(self.tags("Plc"), {})
        self.choose("destinationProtocolBox", "Cloud")
        self.click("linkCheck_temp")
        self.assertTrue(wait_until(lambda: hook.item("linkScriptButton_temp")["enabled"], 10))
        self.shot("03-linked")
        self.click("linksSaveButton")
        self.assertTrue(wait_until(lambda: not hook.item("linksSaveButton").get("visible"), 15),
                        "the editor stayed open")

        plc, cloud = self.tags("Plc"), self.tags("Cloud")
        self.assertEqual(plc["temp"]["CustomData"], {"Address": 5, "RegisterType": 4})
        self.assertEqual([(link["DestinationProtocol"], link["DestinationTag"]) for link in plc["temp"]["Links"]],
                         [("Cloud", "temp")])
        self.assertEqual(cloud["temp"]["CustomData"], {"Variable": TOPIC})
        self.assertEqual(cloud["temp"].get("Links", []), [])
        hook.wait_text("→")
        self.shot("04-saved-mapping-listed")
        self.assertEqual(self.carried("321"), "321")

        # A second session renames the Modbus tag; its link goes along.
        self.open_editor("Plc")
        self.choose("tagManagementProtocolBox", "Plc")
        self.click("editTagButton")
        hook.wait_text("Edit Tag", exact=True)
        self.replace_text("tagField_name", "temperature")
        self.shot("05-renaming")
        self.click("tagFormSaveButton")
        self.assertTrue(wait_until(lambda: not hook.item("tagFormSaveButton").get("visible"), 10))
        self.click("linksSaveButton")
        self.assertTrue(wait_until(lambda: "temperature" in self.tags("Plc"), 15))
        plc = self.tags("Plc")
        self.assertNotIn("temp", plc)
        self.assertEqual([(link["DestinationProtocol"], link["DestinationTag"])
                          for link in plc["temperature"]["Links"]], [("Cloud", "temp")])
        self.assertEqual(plc["temperature"]["CustomData"], {"Address": 5, "RegisterType": 4})
        self.assertEqual(self.carried("123"), "123")
        hook.wait_text("temperature", exact=True)
        self.shot("06-renamed")

    def closed(self):
        return wait_until(lambda: not self.hook.item("linksSaveButton").get("visible"), 10)

    def test_leaving_without_save_discards(self):
        hook = self.start_signed_in()
        revision = self.config()["revision"]
        for leave in ("Escape", "Cancel"):
            self.open_editor("Plc")
            # Every session starts from what the service holds.
            self.assertEqual(hook.item("senderTagBox")["enabled"], False)
            self.add_tag("Plc", [("name", "spare", "text"), ("address", "1", "text"),
                                 ("registerType", "Coils", "combo")])
            self.shot("01-tag-added-before-%s" % leave.lower())
            if leave == "Escape":
                self.display.xdotool("key", "Escape")
            else:
                self.click("linksCancelButton")
            self.assertTrue(self.closed(), "%s left the editor open" % leave)
            self.assertEqual(self.config()["revision"], revision)
            self.assertEqual(self.tags("Plc"), {})
        self.open_editor("Plc")
        self.assertEqual(hook.item("managedTagBox")["enabled"], True)
        self.assertFalse(hook.item("removeTagButton")["enabled"])
        self.shot("02-reopened-from-the-service")

    def test_a_refused_save_keeps_the_edits(self):
        # The service holds the session; the window is a reader's, whose
        # changes the service refuses.
        self.write_access({"readUids": [65534]})
        self.start_attached(self.account_stub())
        self.sign_in_service(self.endpoint, PASSWORD)
        hook = self.start_korvane_as_nobody(["--service-endpoint", self.endpoint])
        hook.wait_item("protocolList")
        revision = self.config()["revision"]
        self.open_editor("Plc")
        self.add_tag("Plc", [("name", "temp", "text"), ("address", "5", "text"),
                             ("registerType", "Holding registers", "combo")])
        self.click("linksSaveButton")
        # The service's refusal first, then the editor's own word, with the
        # edit still there to change or to cancel.
        self.dismiss("Problem saving protocol 'Plc'")
        hook.wait_text("Could not save links changes.")
        self.assertTrue(hook.item("linksSaveButton")["visible"])
        hook.wait_text("temp", exact=True)
        self.shot("01-save-refused-edits-kept")
        self.assertEqual(self.config()["revision"], revision)
        self.click("linksCancelButton")
        self.assertTrue(self.closed())
        self.assertEqual(self.tags("Plc"), {})

    def carried(self, value):
        """Writes value to holding register 5 with mbpoll, alternating with
        0 so that each write is a change, until the MQTT topic brings it."""
        sub = self.start(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.broker_port), "-t", TOPIC],
                         stdout=subprocess.PIPE, text=True)
        received = Lines(sub.stdout)
        for _ in range(15):
            for written in ("0", value):
                done = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(self.modbus_port), "-a", "1", "-r", "6",
                                       "-t", "4", "-1", "127.0.0.1", written], capture_output=True, text=True,
                                      timeout=20)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            if received.wait(lambda line: line == value, 1):
                return value
        return received.lines

if __name__ == "__main__":
    unittest.main()
