"""The window test hook's own commands that other window tests build on:
opening a page for a protocol before the page that will host it exists."""
import os
import unittest

from window_harness import WindowTest, wait_until


class OpenPageTest(WindowTest):
    def test_a_registered_page_opens_for_a_protocol(self):
        lock_dir = os.path.join(self.root, "runtime")
        os.makedirs(lock_dir)
        hook = self.start_korvane(["--service-endpoint", os.path.join(lock_dir, "service.sock")])
        self.dismiss("Welcome to Korvane!")

        self.assertEqual(hook.open("noSuchPage", "Pump"), {"error": "no such page"})
        self.assertEqual(hook.open("probe", "Pump <b>1</b>"), {"opened": "probe"})
        # Over the main window, with the protocol's name as plain text and the
        # context properties every page reads.
        hook.wait_text("Page for Pump <b>1</b> among 0 protocol(s)")
        probe = hook.wait_item("probeText")
        window = hook.item("mainWindow")
        self.assertTrue(window["x"] <= probe["x"] < window["x"] + window["w"])
        self.shot("01-probe-page")

        # Opened again, the page replaces the earlier one.
        hook.open("probe", "Valve")
        hook.wait_text("Page for Valve among 0 protocol(s)")
        self.assertIsNone(hook.find_text("Page for Pump"))
        # A person closes it as any dialog.
        self.click_button("Close")
        self.assertTrue(wait_until(lambda: hook.find_text("Page for Valve") is None, 10))


if __name__ == "__main__":
    unittest.main()
