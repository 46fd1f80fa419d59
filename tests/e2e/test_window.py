"""The viewer's window, start-up and shut-down, tested on the real program."""
import os
import re
import signal
import subprocess
import threading
import time
import unittest

from harness import (EXIT_SECONDS, PULSE_DEVICE_STATE, REQUEST_PORT, SoundServer, UdpListener, Viewer,
                     ViewerTestCase, free_udp_port, in_private_network, settings_json, wait_until)

BACKGROUND = 0xff2e3134
MINIDECK = 0xff555555
BLACK = 0xff000000


class RunningWindow(ViewerTestCase):
    """One viewer listening on 127.0.0.1 and a free port; the tests run in name order and
    the last one closes it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.requests = UdpListener("127.0.0.1", REQUEST_PORT)
        cls.viewer = Viewer(cls.desktop, settings=settings_json(free_udp_port()))
        cls.viewer.wait_for_window()
        cls.viewer.move_mouse_away()

    @classmethod
    def tearDownClass(cls):
        cls.viewer.stop()
        cls.requests.close()
        super().tearDownClass()

    def test_1_client_area_is_1200_by_400(self):
        self.assertTrue(self.viewer.wait_for_stable_geometry(1200, 400),
                        "client area %s" % (self.viewer.client_geometry(),))

    def test_2_layout_colours(self):
        self.viewer.wait_for_stable_geometry(1200, 400)
        x0, y0, _, _ = self.viewer.client_geometry()

        def pixel_at(shot, x, y):
            return shot.pixel(x0 + x, y0 + y)

        # the first frames may still be on their way to the screen
        shot = self.desktop.screenshot_when(
            lambda s: pixel_at(s, 600, 15) == BACKGROUND and pixel_at(s, 1179, 194) == MINIDECK)
        shot.save(self.artifact("window.png"))

        expected = []
        for x, y in ((600, 15), (10, 390), (1190, 200), (400, 215), (1199, 0), (0, 399)):
            expected.append(("background", x, y, BACKGROUND))
        for top in (70, 235):
            # the four corner pixels of the mini deck, and the pixels just outside them
            for x, y in ((780, top), (1179, top), (780, top + 124), (1179, top + 124), (1130, top + 20)):
                expected.append(("mini deck at %d" % top, x, y, MINIDECK))
            for x, y in ((1180, top), (780, top - 1), (1179, top + 125)):
                expected.append(("outside mini deck at %d" % top, x, y, BACKGROUND))
            # the waveform view beside it: black while no cache file is loaded
            for x, y in ((20, top), (779, top), (20, top + 124), (779, top + 124), (400, top + 62)):
                expected.append(("waveform at %d" % top, x, y, BLACK))
            for x, y in ((19, top), (20, top - 1), (20, top + 125)):
                expected.append(("outside waveform at %d" % top, x, y, BACKGROUND))
        for x, y in ((10, 10), (90, 20), (6, 12)):
            expected.append(("settings button", x, y, BLACK))
        for x, y in ((4, 12), (95, 12), (50, 4), (50, 25)):
            expected.append(("around the settings button", x, y, BACKGROUND))

        wrong = [(what, x, y, "%08x" % pixel_at(shot, x, y), "%08x" % colour)
                 for what, x, y, colour in expected if pixel_at(shot, x, y) != colour]
        self.assertEqual(wrong, [], "(what, x, y, seen, expected); screenshot in %s" % self.artifact("window.png"))

    def test_3_four_requests_at_start_up(self):
        self.assertTrue(wait_until(lambda: len(self.requests.datagrams()) >= 4, 10))
        # four at once; as nothing reaches this viewer, more rounds of four may follow (every 2 s)
        datagrams = self.requests.datagrams()
        self.assertEqual([d for d, _ in datagrams], [b"\x09"] * len(datagrams))
        self.assertTrue(all(sender[0] == "127.0.0.1" for _, sender in datagrams))

    def test_4_errpr_for_the_empty_device_state(self):
        # printed by construction and by the first apply, each at once (not held in a pipe)
        self.assertTrue(self.viewer.wait_for_output("Errpr", 2))
        self.assertEqual(self.viewer.output(), ["Errpr", "Errpr"])

    def test_5_receiver_thread_idles(self):
        tids = self.viewer.thread_ids("Receiver")
        self.assertEqual(len(tids), 1, "receiver threads: %s" % tids)
        before = self.viewer.thread_cpu_seconds(tids[0])
        start = time.monotonic()
        time.sleep(3.0)
        used = self.viewer.thread_cpu_seconds(tids[0]) - before
        share = used / (time.monotonic() - start)
        # a polling loop would take a whole core; waiting costs no clock tick to speak of
        self.assertLess(share, 0.01, "receiver thread used %.1f %% of a core" % (share * 100))

    def test_9_close_request_ends_the_program(self):
        self.viewer.close_window()
        start = time.monotonic()
        status = self.viewer.wait_exit(EXIT_SECONDS)
        self.assertEqual(status, 0, "exit status (None: still running after %d s)" % EXIT_SECONDS)
        self.assertLess(time.monotonic() - start, EXIT_SECONDS)


class WindowIdentity(ViewerTestCase):
    """A window is mapped once and keeps its X window: a close request or a click sent to a
    window that has since been replaced is lost (the program then never exits)."""

    def test_main_and_settings_windows_are_each_mapped_once(self):
        # every window the window manager takes on shows in the root's client list, however briefly
        spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], env=self.desktop.env,
                               stdout=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(spy.stdout), daemon=True)
        reader.start()
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()))
        try:
            viewer.wait_for_window()
            time.sleep(1.0)
            viewer.click(50, 15)   # the Settings button
            self.assertIsNotNone(viewer.find_window("Settings"), "the Settings window did not open")
            time.sleep(1.0)
        finally:
            viewer.stop()
            spy.terminate()
            spy.wait(10)
            reader.join(10)
        managed = []
        for line in lines:
            for wid in re.findall(r"0x[0-9a-f]+", line):
                if int(wid, 16) not in managed:
                    managed.append(int(wid, 16))
        self.assertEqual(len(managed), 2, "windows managed: %s" % [hex(w) for w in managed])


@unittest.skipUnless(in_private_network(), "sends broadcast requests: only in a private network namespace")
class FirstRun(ViewerTestCase):
    """No settings file: the default settings listen on every address and broadcast the
    request."""

    def test_first_run(self):
        requests = UdpListener("0.0.0.0", REQUEST_PORT)
        viewer = Viewer(self.desktop)
        try:
            viewer.wait_for_window()
            self.assertTrue(viewer.wait_for_output("Errpr", 2))
            self.assertTrue(os.path.isdir(viewer.data_folder))
            self.assertTrue(wait_until(lambda: len(requests.datagrams()) >= 4, 10))
            self.assertEqual([d for d, _ in requests.datagrams()], [b"\x09"] * len(requests.datagrams()))

            # the system's quit request (SIGINT) also ends the program cleanly
            viewer.proc.send_signal(signal.SIGINT)
            self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)
            self.assertEqual(viewer.output(), ["Errpr", "Errpr"])
            self.assertTrue(os.path.isdir(viewer.data_folder))
        finally:
            viewer.stop()
            requests.close()


class AudioOutput(ViewerTestCase):
    """The output opens on a real (virtual) sound server: the stored device, or the default
    one when the stored state is unusable. Without any server the other tests run silent."""

    def setUp(self):
        self.sound = SoundServer()
        self.addCleanup(self.sound.close)

    def run_viewer(self, audio_device):
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port(), audio_device=audio_device),
                        sound=self.sound)
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        self.assertTrue(wait_until(lambda: viewer.proc.pid in self.sound.playing_process_ids(), 15),
                        "the viewer opened no output stream on the sound server")
        return viewer

    def close(self, viewer):
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)
        self.assertNotIn(viewer.proc.pid, self.sound.playing_process_ids())

    def test_stored_device_state_is_opened(self):
        viewer = self.run_viewer(PULSE_DEVICE_STATE)
        self.close(viewer)
        self.assertEqual(viewer.output(), [])

    def test_unusable_device_state_opens_the_default_output(self):
        for state in ("", "not xml at all"):
            with self.subTest(state=state):
                viewer = self.run_viewer(state)
                self.assertTrue(viewer.wait_for_output("Errpr", 2))
                self.close(viewer)
                self.assertEqual(viewer.output(), ["Errpr", "Errpr"])


if __name__ == "__main__":
    unittest.main()
