"""A plant of two Modbus servers, Tank and Spare, kept by a real service,
and the ways the window tests hold that service or change it behind the
window's back: stopped (SIGSTOP) past the window's give-up, changed by an
operator from the command line, or watched by a reader whose changes it
refuses."""
import json
import os
import signal
import time

from window_harness import WindowTest, free_port, wait_until

PASSWORD = "s3cret-pass"
NOT_ANSWERING = "The Korvane service is not answering."


def modbus_server(port, tags=()):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1",
                                                         "Holdings": 10},
            "Tags": [{"Name": tag, "CustomData": {"RegisterType": 4, "Address": index}}
                     for index, tag in enumerate(tags)]}


class PlantWindowTest(WindowTest):
    def start_service_with_plant(self, env=None):
        self.spare_port = free_port()
        self.endpoint = self.start_service({"Tank": modbus_server(free_port(), ["level"]),
                                            "Spare": modbus_server(self.spare_port)}, env=env)

    def open_plant(self, connected="Tank"):
        """The plant's service and a window signed in to it, once it shows
        connected up."""
        self.start_service_with_plant(env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", self.endpoint], PASSWORD)
        self.wait_status(connected, "Connected")
        return hook

    def reader_window(self):
        """A window whose changes the service refuses: the service holds the
        session, the window is run by a reader."""
        self.write_access({"readUids": [65534]})
        self.start_service_with_plant(env=self.account_stub())
        self.sign_in_service(self.endpoint, PASSWORD)
        hook = self.start_korvane_as_nobody(["--service-endpoint", self.endpoint])
        hook.wait_item("protocolList")
        return hook

    def protocols(self):
        return json.loads(self.service_call(self.endpoint, "config"))["protocols"]

    def apply_with(self, change):
        """An operator's change from the command line: the service's
        configuration, changed by change(protocols), applied."""
        document = json.loads(self.service_call(self.endpoint, "config"))
        change(document["protocols"])
        path = os.path.join(self.root, "changed.json")
        with open(path, "w") as written:
            json.dump(document, written)
        self.service_call(self.endpoint, "apply", "--file", path)

    def import_file(self, name, protocols):
        """A configuration file of protocols, chosen in the import dialog;
        Return (not pressed here) imports it."""
        path = os.path.join(self.root, name)
        with open(path, "w") as written:
            json.dump(protocols, written)
        self.click("importButton")
        self.hook.wait_item("fileNameEdit")
        self.click("fileNameEdit")
        self.display.xdotool("key", "ctrl+a")
        self.display.xdotool("type", "--delay", "10", path)
        return path

    def open_editor_with_tank_level_removed(self):
        """The links editor on Tank, its tag level removed, not saved yet."""
        self.click("protocolRow_Tank")
        self.click("manageLinksButton")
        self.hook.wait_item("linksSaveButton")
        self.choose("tagManagementProtocolBox", "Tank")
        self.click("removeTagButton")
        self.assertTrue(wait_until(lambda: not self.hook.item("removeTagButton").get("enabled"), 10))

    def stopped_service(self):
        """The service stopped until the block ends, then let go on."""
        test = self

        class Stopped:
            def __enter__(self):
                os.killpg(test.service.pid, signal.SIGSTOP)

            def __exit__(self, *exc):
                os.killpg(test.service.pid, signal.SIGCONT)
        return Stopped()

    def held_past_the_give_up(self, act, given_up):
        """act done while the service is stopped for 13 s, past the 10 s
        after which the window gives up waiting for its answer; given_up
        runs once the window said so, while the service is still stopped."""
        with self.stopped_service():
            began = time.monotonic()
            act()
            self.hook.wait_text(NOT_ANSWERING, timeout=25)
            given_up()
            time.sleep(max(0.0, 13 - (time.monotonic() - began)))

    def assert_rows(self, names):
        """The list shows exactly the protocols named."""
        count = "1 protocol" if len(names) == 1 else "%d protocols" % len(names)
        self.assertTrue(wait_until(lambda: self.hook.item("protocolCount").get("text") == count, 15),
                        self.hook.item("protocolCount"))
        # The count can change a moment before the list has made the row
        # of a protocol just added.
        for name in names:
            self.assertTrue(wait_until(lambda: self.hook.item("protocolRow_" + name).get("found"), 15), name)
