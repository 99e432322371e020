"""The window by keyboard alone, as a person without a mouse (or with a
screen reader) meets it: the welcome box, signing in, a refusal that hands
the keyboard back to the field to fix, the new-connection wizard filled and
saved, and Escape in a form leaving the service's configuration as it was.
Where the keyboard is, and what a screen reader calls it, is read from the
window; each step's screenshot shows the focused control."""
import json
import os
import unittest

from window_harness import SESSION, WindowTest, free_port, wait_until

PASSWORD = "keyboard-pass"
REFUSED = {"status": 401, "json": {"error": "invalid-email-password"}}


def server(port):
    return {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": str(port), "id": "1"},
            "Tags": []}


def saved_protocols(root):
    """The protocols of the service's saved configuration."""
    with open(os.path.join(root, "config", "configuration.json")) as document:
        return json.load(document)["protocols"]


class KeyboardWindowTest(WindowTest):
    def sign_in_by_keys(self, endpoint, refusals):
        """Signs in with keys only; each refusal first types a wrong password."""
        hook = self.start_korvane(["--service-endpoint", endpoint])
        welcome = hook.wait_text("Welcome — Korvane", exact=True)
        self.assertTrue(welcome)
        # The box has the keyboard once the window manager has given it.
        self.assertTrue(wait_until(lambda: hook.focus().get("window") == "messageBox", 10), hook.focus())
        # The page behind takes no keys until the box is answered.
        self.assertFalse(hook.item("emailField")["enabled"])
        self.shot("01-welcome-has-the-keyboard")
        self.keys("Return")
        self.assertTrue(wait_until(lambda: hook.find_text("Welcome to Korvane!") is None, 10))
        self.at("emailField", "E-mail")
        for name, accessible in (("passwordField", "Password"), ("signInButton", "Sign in"),
                                 ("resetPasswordLink", "Forgot your password?")):
            self.keys("Tab")
            self.at(name, accessible)
        self.framed("resetPasswordLink")
        self.shot("02-tab-reaches-the-reset-link")
        self.keys("shift+Tab")
        self.at("signInButton", "Sign in")
        self.keys("Tab")
        # A reset needs the address: the keyboard goes where it is typed.
        self.keys("Return")
        hook.wait_text("Enter your e-mail to reset your password.")
        self.at("emailField", "E-mail")
        self.type_keys("user@example.com")
        # Enter in the e-mail field signs in; the missing password is where the keyboard goes.
        self.keys("Return")
        hook.wait_text("Enter your e-mail and password.")
        self.at("passwordField", "Password")
        self.shot("03-empty-password-has-the-keyboard")
        for _ in range(refusals):
            self.type_keys("wrong-" + PASSWORD)
            self.keys("Return")
            hook.wait_text("Wrong e-mail or password.")
            focus = self.at("passwordField", "Password")
            self.assertTrue(focus["enabled"])
            self.shot("04-refused-password-has-the-keyboard")
        # The refused password is selected: typing replaces it.
        self.type_keys(PASSWORD)
        self.keys("Return")
        hook.wait_item("protocolList")

    def test_sign_in_and_a_new_connection_by_keys(self):
        endpoint = self.start_service({}, env=self.account_stub((REFUSED, SESSION)))
        self.sign_in_by_keys(endpoint, refusals=1)
        hook = self.hook
        self.shot("05-signed-in")

        port = free_port()
        self.tab_to("newConnectionButton")
        self.keys("space")
        self.at("connectionType_Industrial", "Industrial protocols")
        self.framed("connectionType_Industrial")
        self.shot("06-wizard-on-the-first-choice")
        self.keys("Return")
        # The next step opens on its first choice.
        first = wait_until(lambda: (lambda now: now if now.get("name", "").startswith("protocolType_") else None)
                           (hook.focus()), 10, 0.1)
        self.assertTrue(first, hook.focus())
        self.assertEqual(first["accessibleName"], first["text"])
        self.tab_to("protocolType_Modbus TCP Server")
        self.shot("07-protocol-chosen-by-tab")
        self.keys("Return")
        self.at("field_name", "Protocol name *")
        self.type_keys("KeyServer")
        self.keys("Tab")
        self.at("field_Ip", "Host *")
        self.keys("Tab")
        self.at("field_Port", "Port *")
        self.keys("ctrl+a")
        self.type_keys(str(port))
        self.shot("08-form-filled-by-keys")
        # Enter saves: the form's Save is the wizard's default button.
        self.keys("Return")
        self.assertTrue(wait_until(lambda: not hook.item("createProtocolWizard").get("visible")
                                   and not hook.item("formSaveButton").get("visible"), 15))
        self.assertTrue(wait_until(lambda: "KeyServer" in saved_protocols(self.root), 15), saved_protocols(self.root))
        saved = saved_protocols(self.root)["KeyServer"]
        self.assertEqual(saved["Type"], "Modbus TCP Server")
        self.assertEqual(str(saved["CustomData"]["Port"]), str(port))
        self.assertEqual(saved["CustomData"]["Ip"], "127.0.0.1")
        hook.wait_item("protocolRow_KeyServer")
        # The keyboard is back on the button that opened the wizard.
        hook.wait_focus("newConnectionButton")
        self.shot("09-saved-connection-listed")


class KeyboardEscapeWindowTest(WindowTest):
    def test_escape_in_the_form_leaves_the_configuration(self):
        port = free_port()
        endpoint = self.start_service({"Alpha": server(port)}, env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", endpoint], PASSWORD)
        before = saved_protocols(self.root)
        self.click("protocolRow_Alpha")
        self.click("editConnectionButton")
        # The stored values arrive after the form opens: the keyboard is on the first field all the same.
        focus = hook.wait_focus("field_name")
        self.assertEqual(focus["accessibleName"], "Protocol name *")
        self.assertTrue(wait_until(lambda: hook.item("field_Port").get("text") == str(port), 10))
        self.keys("Tab", "Tab")
        hook.wait_focus("field_Port")
        self.keys("ctrl+a")
        self.type_keys("1")
        self.assertEqual(hook.item("field_Port")["text"], "1")
        self.shot("01-port-changed-not-saved")
        self.keys("Escape")
        self.assertTrue(wait_until(lambda: not hook.item("formSaveButton").get("visible"), 10))
        self.shot("02-escaped")
        self.assertEqual(saved_protocols(self.root), before)
        # Opened again, the form shows what is stored, not what was typed.
        self.click("editConnectionButton")
        self.assertTrue(wait_until(lambda: hook.item("field_Port").get("text") == str(port), 10),
                        hook.item("field_Port"))
        self.assertEqual(saved_protocols(self.root), before)


class FocusFrameWindowTest(WindowTest):
    def turn(self):
        """One turn of Tab round the page, from "New connection" back to it:
        where the keyboard stopped, in order."""
        stops = []
        for _ in range(60):
            before = self.hook.focus()
            self.keys("Tab")
            focus = wait_until(lambda: (lambda now: now if now != before else None)(self.hook.focus()), 5) \
                or self.hook.focus()
            if focus.get("name") == "newConnectionButton":
                return stops
            stops.append(focus.get("name"))
        raise AssertionError("Tab never came back to New connection: %r" % stops)

    @staticmethod
    def list_stops(stops):
        """The stops of a turn in the protocol list, from the one after Quit."""
        after = stops[stops.index("quitButton") + 1:]
        inspector = [stop for stop in after if stop in ("editConnectionButton", "manageLinksButton",
                                                        "deleteConnectionButton")]
        return [stop for stop in after if stop not in inspector][:3]

    def test_the_frame_follows_the_keyboard_and_tab_passes_the_list_every_turn(self):
        endpoint = self.start_service({"Alpha": server(free_port()), "Beta": server(free_port())},
                                      env=self.account_stub())
        hook = self.open_signed_in(["--service-endpoint", endpoint], PASSWORD)
        self.wait_status("Beta", "Connected")
        # A dialog closed with Escape hands the keyboard back to the button
        # that opened it, and the frame shows it there.
        self.tab_to("newConnectionButton")
        self.keys("space")
        hook.wait_focus("connectionType_Industrial")
        self.keys("Escape")
        self.assertTrue(wait_until(lambda: not hook.item("createProtocolWizard").get("visible"), 10))
        self.framed("newConnectionButton")
        self.shot("01-frame-after-escape")

        # Tab passes through the list and each row's button on every turn,
        # at the list while nothing is selected, at the selected row after
        # Down took the first one; it never jumps from Quit to a row's button.
        for number in (1, 2):
            self.assertEqual(self.list_stops(self.turn()), ["protocolList", "toggleButton_Alpha", "toggleButton_Beta"],
                             number)
        self.tab_to("protocolList")
        self.framed("protocolList")
        self.keys("Down")
        hook.wait_focus("protocolRow_Alpha")
        self.tab_to("newConnectionButton")
        for number in (3, 4):
            self.assertEqual(self.list_stops(self.turn()),
                             ["protocolRow_Alpha", "toggleButton_Alpha", "toggleButton_Beta"], number)
        self.tab_to("protocolRow_Alpha")
        self.assertTrue(hook.item("protocolRow_Alpha")["selected"])
        self.shot("02-third-turn-at-the-list")
        self.tab_to("quitButton")
        self.framed("quitButton")
        self.shot("03-third-turn-at-quit")


if __name__ == "__main__":
    unittest.main()
