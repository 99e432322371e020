"""The README's window command on the demo that `make run` serves, as a newcomer meets it: a wrong
password first, then the account make run printed, and the demo's protocols listed "Connected".
tools/newcomer_check.sh runs it from the repository root while make run serves:

  newcomer_window.py 'build/korvane --service-endpoint build/run/service.sock' EMAIL PASSWORD

The window is driven as the window tests drive it (desktop/tests/e2e/window_harness.py): a private
X display, xdotool input and the window's test hook, so the build must be configured with
KORVANE_UI_TEST_HOOKS=ON. The screenshot is kept under build/desktop-e2e/.
"""
import json
import os
import shlex
import sys
import unittest

os.environ.setdefault("KORVANE_BUILD_DIR", os.path.abspath("build"))
os.environ.setdefault("KORVANE_SOURCE_DIR", os.path.abspath("."))
sys.path.insert(0, os.path.abspath("desktop/tests/e2e"))
from window_harness import KORVANE, WindowTest  # noqa: E402

COMMAND, EMAIL, PASSWORD = sys.argv[1:4]
with open("service/run/configuration.json") as demo:
    DEMO_PROTOCOLS = sorted(json.load(demo)["protocols"])


class NewcomerWindow(WindowTest):
    def test_signs_in_and_lists_the_demo(self):
        program, *arguments = shlex.split(COMMAND)
        self.assertEqual(os.path.realpath(program), os.path.realpath(KORVANE))
        hook = self.start_korvane(arguments)
        self.dismiss("Welcome to Korvane!")
        self.sign_in(PASSWORD + "-not", EMAIL)
        hook.wait_text("Wrong e-mail or password.", timeout=30)
        self.replace_text("passwordField", PASSWORD)
        self.click("signInButton")
        hook.wait_item("protocolList", timeout=30)
        for name in DEMO_PROTOCOLS:
            self.wait_status(name, "Connected")
        print("newcomer window: signed in, %s Connected; screenshot %s"
              % (", ".join(DEMO_PROTOCOLS), self.shot("signed-in")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
