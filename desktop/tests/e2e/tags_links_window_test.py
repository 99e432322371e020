"""Tags and links changed from the window attached to the real service: the
view model's tag and link calls driven through the hook's invoke, traffic
along the new link with mbpoll and the mosquitto clients, the service's
configuration read back with korvane --service config."""
import json
import os
import re
import signal
import subprocess
import unittest

from window_harness import KORVANE, REST_STUB, Lines, WindowTest, free_port, wait_until

PASSWORD = "s3cret-pass"
SESSION = {"json": {"session": {"accessToken": "access-1", "accessTokenExpiresIn": 3600,
                                "refreshToken": "refresh-1",
                                "user": {"id": "u-1", "email": "user@example.com"}}}}
TOPIC = "korvane/e2e/level"


def plant(modbus_port, broker_port):
    return {"Station": {"Type": "Modbus TCP Server",
                        "CustomData": {"Ip": "127.0.0.1", "Port": str(modbus_port), "id": "1", "Holdings": 10},
                        "Tags": [{"Name": "level", "CustomData": {"RegisterType": 4, "Address": 0}}]},
            "Broker": {"Type": "MQTT Broker", "CustomData": {"Ip": "127.0.0.1", "Port": str(broker_port)},
                       "Tags": []},
            "Cloud": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": str(broker_port),
                                                     "id": "korvane-e2e"},
                      "Tags": []}}


class TagsLinksWindowTest(WindowTest):
    def service_call(self, *arguments):
        done = subprocess.run([KORVANE, "--service", *arguments, "--service-endpoint", self.endpoint],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def config(self):
        return json.loads(self.service_call("config"))

    def tags(self, protocol):
        return {tag["Name"]: tag for tag in self.config()["protocols"][protocol]["Tags"]}

    def links(self, protocol, tag):
        return sorted("%s.%s" % (link["DestinationProtocol"], link["DestinationTag"])
                      for link in self.tags(protocol).get(tag, {}).get("Links", []))

    def invoke(self, method, *args):
        self.assertEqual(self.hook.ask({"cmd": "invoke", "method": method, "args": list(args)}),
                         {"queued": True})

    def mbpoll(self, *values):
        """Writes values to the first holding register, or reads it."""
        done = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(self.modbus_port), "-a", "1", "-r", "1", "-t",
                               "4", "-1", "127.0.0.1", *values], capture_output=True, text=True, timeout=20)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def start_signed_in(self):
        stub = self.start(["/usr/bin/python3", REST_STUB, json.dumps({"POST /signin/email-password": [SESSION]})],
                          stdout=subprocess.PIPE, text=True)
        stub_port = json.loads(stub.stdout.readline())["port"]
        self.modbus_port = free_port()
        self.broker_port = free_port()
        env = dict(self.display.env, KORVANE_AUTH_BASE_URL="http://127.0.0.1:%d" % stub_port)
        self.endpoint = self.start_service(plant(self.modbus_port, self.broker_port), env=env)
        hook = self.start_korvane(["--service-endpoint", self.endpoint])
        self.dismiss("Welcome to Korvane!")
        self.sign_in(PASSWORD)
        hook.wait_item("protocolList")
        for name in ("Broker", "Cloud", "Station"):
            self.wait_status(name, "Connected")
        return hook

    def test_tags_and_links_reach_the_service(self):
        self.start_signed_in()
        # The MQTT tag is set by an operator's apply, the Modbus one from
        # the window.
        document = self.config()
        document["protocols"]["Cloud"]["Tags"] = [{"Name": "level", "CustomData": {"Variable": TOPIC}}]
        path = os.path.join(self.root, "apply.json")
        with open(path, "w") as applied:
            json.dump(document, applied)
        self.service_call("apply", "--file", path)
        self.invoke("addProtocolTag", "Station", "spare")
        self.assertTrue(wait_until(lambda: "spare" in self.tags("Station"), 15))
        self.assertEqual(sorted(self.tags("Cloud")), ["level"])

        # The link back needs the applied tag in the window's copy, which
        # the service's event brings a moment later: the save is repeated
        # until the service holds both directions.
        def linked():
            self.invoke("saveProtocolTagLinks", "Station", "level",
                        [{"protocol": "Cloud", "tag": "level", "bidirectional": True}])
            return wait_until(lambda: self.links("Cloud", "level") == ["Station.level"], 2)
        self.assertTrue(wait_until(linked, 15), json.dumps(self.config()))
        self.assertEqual(self.links("Station", "level"), ["Cloud.level"])
        self.wait_status("Cloud", "Connected")
        self.shot("01-linked")

        # The register's change is published once: the subscription is
        # made sure of first (its SUBACK, which mosquitto_sub tells with -d,
        # line by line through stdbuf), or that one message can pass before
        # it and a write of the same value again publishes nothing.
        sub = self.start(["stdbuf", "-oL", "mosquitto_sub", "-d", "-h", "127.0.0.1", "-p", str(self.broker_port),
                          "-t", TOPIC], stdout=subprocess.PIPE, text=True)
        received = Lines(sub.stdout)
        self.assertTrue(received.wait(lambda line: line.startswith("Subscribed"), 15), received.lines)
        self.mbpoll("42")
        self.assertTrue(received.wait(lambda line: line == "42", 15), received.lines)
        publish = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker_port), "-t", TOPIC, "-m", "7"]
        self.assertTrue(wait_until(lambda: subprocess.run(publish).returncode == 0
                                   and re.search(r"\[1\]:\s+7\b", self.mbpoll()), 15, 0.5))

        # Removing the MQTT tag takes the Modbus link to it in the service.
        self.invoke("removeProtocolTag", "Cloud", "level")
        self.assertTrue(wait_until(lambda: self.links("Station", "level") == [], 15))
        self.assertNotIn("level", self.tags("Cloud"))
        self.shot("02-mqtt-tag-removed")

    def test_staged_session_and_a_killed_service(self):
        hook = self.start_signed_in()
        revision = self.config()["revision"]
        self.invoke("beginProtocolLinkEditSession")
        self.invoke("stageAddProtocolTag", "Cloud", "dropped")
        self.invoke("stageSetProtocolTagLinks", "Station", "level",
                    [{"protocol": "Cloud", "tag": "dropped", "bidirectional": True}])
        self.invoke("cancelProtocolLinkEditSession")
        # With the session gone a tag is added at once: one save, and
        # nothing of the cancelled session with it.
        self.invoke("addProtocolTag", "Station", "direct")
        self.assertTrue(wait_until(lambda: "direct" in self.tags("Station"), 15))
        self.assertEqual(self.config()["revision"], revision + 1)
        self.assertNotIn("dropped", self.tags("Cloud"))
        self.assertEqual(self.links("Station", "level"), [])

        revision += 1
        self.invoke("beginProtocolLinkEditSession")
        self.invoke("stageAddProtocolTag", "Cloud", "mirror")
        self.invoke("stageSetProtocolTagLinks", "Station", "level",
                    [{"protocol": "Cloud", "tag": "mirror", "bidirectional": True}])
        self.invoke("commitProtocolLinkEditSession")
        self.assertTrue(wait_until(lambda: self.links("Station", "level") == ["Cloud.mirror"], 15))
        self.assertEqual(self.links("Cloud", "mirror"), ["Station.level"])
        # Two protocols changed: two saves, each one revision.
        self.assertEqual(self.config()["revision"], revision + 2)
        self.shot("03-staged-committed")

        self.service.send_signal(signal.SIGKILL)
        self.service.wait()
        hook.wait_text("The connection to the Korvane service was lost. Reconnecting...", timeout=20)
        self.answer_while_shown("The connection to the Korvane service was lost. Reconnecting...")
        self.invoke("addProtocolTag", "Station", "late")
        # The service's client says why first; the window's answer follows.
        hook.wait_text("Problem saving protocol 'Station': The Korvane service is not answering.")
        self.answer_while_shown("Problem saving protocol 'Station': The Korvane service is not answering.")
        hook.wait_text("The change was not accepted.")
        self.shot("04-refused-after-service-killed")
        self.assertIsNotNone(hook.find_text("Invalid tag configuration"))


if __name__ == "__main__":
    unittest.main()
