"""The Settings window on the real program: open it, edit the port, Save, close."""
import json
import os
import subprocess
import time
import unittest

from harness import (EXIT_SECONDS, REQUEST_PORT, UdpListener, Viewer, ViewerTestCase, bound_udp_ports, deck_state,
                     free_udp_port, settings_json, wait_until)

LIT = 0xff33cc55


class SettingsWindow(ViewerTestCase):
    def setUp(self):
        self.requests = UdpListener("127.0.0.1", REQUEST_PORT)
        self.addCleanup(self.requests.close)
        self.old_port, self.new_port = free_udp_port(), free_udp_port()
        while self.new_port == self.old_port:
            self.new_port = free_udp_port()
        self.viewer = Viewer(self.desktop, settings=settings_json(self.old_port))
        self.addCleanup(self.viewer.stop)
        self.viewer.wait_for_window()
        self.viewer.wait_for_stable_geometry(1200, 400)
        self.assertTrue(wait_until(lambda: len(self.requests.datagrams()) >= 4, 10))
        # once anything has arrived the viewer stops asking again every 2 s: from here on,
        # each round of requests comes from a restart of its receiver
        self.viewer.send_to(self.old_port, b"\x42")
        time.sleep(0.5)
        self.requests.clear()

    def stored_settings(self):
        try:
            with open(os.path.join(self.viewer.data_folder, "settings_lite.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def test_edit_port_save_and_close(self):
        viewer = self.viewer
        errpr_before = viewer.output().count("Errpr")
        viewer.click(50, 15)   # the Settings button
        wid = viewer.find_window("Settings")
        self.assertIsNotNone(wid, "the Settings window did not open")
        x, y, width, height = viewer.window_geometry(wid)
        print("settings window client area: %d x %d" % (width, height))

        time.sleep(0.5)
        # the whole page painted, not only its background (a loaded machine paints it in steps)
        shot = self.desktop.screenshot_when(lambda s: s.pixel(x + 5, y + 5) == 0xff3c3c3c
                                            and s.pixel(x + 25, y + 145) == 0xff000000
                                            and s.pixel(x + 25, y + 255) == 0xff000000)
        shot.save(self.artifact("settings-window.png"))
        self.assertEqual(shot.pixel(x + 5, y + 5), 0xff3c3c3c)       # the page's background
        self.assertEqual(shot.pixel(x + 25, y + 145), 0xff000000)     # the port field
        self.assertEqual(shot.pixel(x + 25, y + 255), 0xff000000)     # the Save button

        viewer.save_port_in_settings(wid, self.new_port)

        self.assertTrue(wait_until(lambda: self.stored_settings().get("port") == self.new_port, 10),
                        "stored: %s" % self.stored_settings())
        self.assertEqual(self.stored_settings().get("ipAddress"), "127.0.0.1")
        # Save applies the settings: the receiver restarts on the new port and asks again
        self.assertTrue(wait_until(lambda: len(self.requests.datagrams()) >= 4, 10))
        self.assertTrue(wait_until(lambda: self.new_port in bound_udp_ports(), 10))
        self.assertNotIn(self.old_port, bound_udp_ports())
        # the edited record has no device text: applying it says so
        self.assertTrue(viewer.wait_for_output("Errpr", errpr_before + 1))

        # a deck-state datagram on the new port reaches the screen
        cell3 = (780 + 100 + 110 + 14, 70 + 20)
        x0, y0 = viewer.client_geometry()[:2]

        def lit(s):
            return s.pixel(x0 + cell3[0], y0 + cell3[1]) == LIT

        def send_and_look():
            viewer.send_to(self.new_port, deck_state(1, 0.5, beat=3))
            return lit(self.desktop.screenshot())
        self.assertTrue(wait_until(send_and_look, 10, interval=0.2))

        # closing the window restarts the receiver once more, on the saved port
        requests_before = len(self.requests.datagrams())
        subprocess.run(["wmctrl", "-i", "-c", wid], env=self.desktop.env, check=True, timeout=10)
        self.assertTrue(wait_until(lambda: viewer.find_window("Settings", timeout=1) is None, 10))
        self.assertTrue(wait_until(lambda: len(self.requests.datagrams()) >= requests_before + 4, 10))
        self.assertIsNone(viewer.proc.poll(), "closing the Settings window ended the program")
        self.assertIn(self.new_port, bound_udp_ports())

    def test_button_again_replaces_the_window(self):
        viewer = self.viewer
        viewer.click(50, 15)
        first = viewer.find_window("Settings")
        self.assertIsNotNone(first)
        # the window manager may have placed it over the main window's button (openbox does,
        # now and then): out of the way, as a user would drag it
        viewer.xdotool("windowmove", "--sync", first, "1100", "100")
        viewer.click(50, 15, viewer.wid)
        # a new window replaces the first one
        self.assertTrue(wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Settings$"], env=self.desktop.env,
            capture_output=True, text=True).stdout.split() not in ([], [first]), 10))
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Settings$"],
                                 env=self.desktop.env, capture_output=True, text=True).stdout.split()
        self.assertEqual(len(windows), 1)
        # nothing was saved
        self.assertEqual(self.stored_settings().get("port"), self.old_port)
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)


if __name__ == "__main__":
    unittest.main()
