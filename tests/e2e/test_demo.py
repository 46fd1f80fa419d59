"""The demo: the viewer together with deck-sim, as scripts/demo runs them."""
import os
import subprocess
import time
import unittest

from harness import EXIT_SECONDS, _die_with_parent, Viewer, ViewerTestCase, free_udp_port, settings_json, wait_until

DECK_SIM = os.environ.get("TVL_DECK_SIM", "")
WAVES = ((20, 70, 760, 125), (20, 235, 760, 125))
TRACK_LABELS = ((780 + 50, 70 + 80, 200, 45), (780 + 50, 235 + 80, 200, 45))
LIT = 0xff33cc55


@unittest.skipUnless(DECK_SIM and os.access(DECK_SIM, os.X_OK), "TVL_DECK_SIM does not name the built deck-sim")
class Demo(ViewerTestCase):
    def setUp(self):
        port = free_udp_port()
        self.viewer = Viewer(self.desktop, settings=settings_json(port))
        self.addCleanup(self.viewer.stop)
        self.sim = subprocess.Popen([DECK_SIM, "--port", str(port), "--request-port", str(free_udp_port()),
                                     "--track-seconds", "3", "--columns-per-second", "100"],
                                    env=dict(os.environ, HOME=self.viewer.home),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    preexec_fn=_die_with_parent)
        self.addCleanup(self.stop_sim)
        self.viewer.wait_for_window()
        self.viewer.move_mouse_away()
        self.viewer.wait_for_stable_geometry(1200, 400)
        self.origin = self.viewer.client_geometry()[:2]

    def stop_sim(self):
        self.sim.terminate()
        self.sim.wait(10)
        self.sim.stdout.close()

    def region(self, shot, area, step=3):
        x, y, w, h = area
        ox, oy = self.origin
        return [shot.pixel(ox + i, oy + j) for i in range(x, x + w, step) for j in range(y, y + h, step)]

    def test_waveforms_move_titles_change_and_beats_cycle(self):
        # both decks show a waveform (the files reach the folder the viewer reads)
        shot = self.desktop.screenshot_when(
            lambda s: all(sum(p != 0xff000000 for p in self.region(s, w)) > 200 for w in WAVES), 20)
        shot.save(self.artifact("demo.png"))
        for area in WAVES:
            self.assertGreater(sum(p != 0xff000000 for p in self.region(shot, area)), 200)

        # both move: the pictures differ a moment later
        first = [self.region(shot, w) for w in WAVES]
        later = self.desktop.screenshot_when(
            lambda s: all(self.region(s, w) != f for w, f in zip(WAVES, first)), 10)
        for area, before in zip(WAVES, first):
            self.assertNotEqual(self.region(later, area), before)

        # a track load every 3 s changes a deck's title
        titles = [self.region(later, t, 2) for t in TRACK_LABELS]
        changed = self.desktop.screenshot_when(
            lambda s: any(self.region(s, t, 2) != before for t, before in zip(TRACK_LABELS, titles)), 15)
        self.assertTrue(any(self.region(changed, t, 2) != before for t, before in zip(TRACK_LABELS, titles)))

        # the selected deck's beat counter lights each of its four cells in turn
        self.viewer.click(780 + 50, 70 + 60)
        cells = [(780 + 100 + 55 * k + 14, 70 + 20) for k in range(4)]
        seen = set()

        def look():
            s = self.desktop.screenshot()
            for k, (cx, cy) in enumerate(cells):
                if s.pixel(self.origin[0] + cx, self.origin[1] + cy) == LIT:
                    seen.add(k)
            return len(seen) == 4
        self.assertTrue(wait_until(look, 15, interval=0.05), "cells lit: %s" % sorted(seen))

        self.viewer.close_window()
        self.assertEqual(self.viewer.wait_exit(EXIT_SECONDS), 0)
        self.assertIsNone(self.sim.poll(), "deck-sim stopped on its own")


if __name__ == "__main__":
    unittest.main()


TIME_READOUT = (780 + 200, 70 + 40, 200, 40)   # deck 1's time elapsed and left


@unittest.skipUnless(DECK_SIM and os.access(DECK_SIM, os.X_OK), "TVL_DECK_SIM does not name the built deck-sim")
class ReadoutsOnEverySender(ViewerTestCase):
    """The time readout reads the track's length in seconds as the beat clock learned it, so
    it shows whatever unit a sender writes Position and Length in."""

    def test_the_time_readout_shows_for_every_position_unit(self):
        for unit in ("s", "ms", "samples"):
            with self.subTest(unit=unit):
                port = free_udp_port()
                viewer = Viewer(self.desktop, settings=settings_json(port))
                self.addCleanup(viewer.stop)
                sim = subprocess.Popen([DECK_SIM, "--port", str(port), "--request-port", str(free_udp_port()),
                                        "--track-seconds", "0", "--no-cache-files", "--position-unit", unit],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
                try:
                    viewer.wait_for_window()
                    viewer.move_mouse_away()
                    ox, oy = viewer.client_geometry()[:2]
                    x, y, w, h = TIME_READOUT

                    def text_pixels(shot):
                        pixels = [shot.pixel(ox + i, oy + j) for i in range(x, x + w, 2) for j in range(y, y + h, 2)]
                        background = max(set(pixels), key=pixels.count)
                        return sum(p != background for p in pixels)

                    shot = self.desktop.screenshot_when(lambda s: text_pixels(s) > 40, 10)
                    shot.save(self.artifact("readout-%s.png" % unit))
                    self.assertGreater(text_pixels(shot), 40, "no time shown with Position in %s" % unit)
                finally:
                    sim.terminate()
                    sim.wait(10)
                    viewer.stop()
