"""Waveforms, the refresh loop and the mini decks fed by it, tested on the real program:
a cache file in ~/.config/Brindlemoor/cache, datagrams sent to the viewer, pixels read
back from the screen."""
import threading
import time
import unittest

from harness import (EXIT_SECONDS, Viewer, ViewerTestCase, cache_file, cache_file_name, chunk, deck_state, free_udp_port,
                     settings_json, track_info, transfer, wait_until)

TITLE = "Nachtzug nach Lissabon \u2013 Caf\u00e9 Mix"
DENSE_TITLE = "An hour of drums"
DENSE_COLUMNS = 200000
COLUMNS = 1000
TALL_COLUMN = 500
WAVE1 = (20, 70, 760, 125)     # deck 1's waveform area in the window
WAVE2 = (20, 235, 760, 125)
HIGHLIGHT = 0xff1c7f2d
GREY = 0xff555555
LIT = 0xff33cc55


def channels(colour):
    return (colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff


def is_blue(colour):
    r, g, b = channels(colour)
    return b >= 0x60 and r * 3 < b and g * 3 < b


def is_bright(colour):
    return min(channels(colour)) >= 0xa0


def waveform_file():
    """1000 blue columns of height 30, and one of full height at column 500."""
    samples = bytearray()
    for j in range(COLUMNS):
        v = 127 if j == TALL_COLUMN else 30
        samples += bytes([v, (-v) & 0xff])
    return cache_file(samples, bytes([0, 0, 255]) * COLUMNS)


def dense_file():
    """200,000 red columns, 4,000 of them in view: several per pixel."""
    return cache_file(bytes([40, (-40) & 0xff]) * DENSE_COLUMNS, bytes([255, 0, 0]) * DENSE_COLUMNS)


def is_red(colour):
    r, g, b = channels(colour)
    return r >= 0x60 and g * 3 < r and b * 3 < r


class Waveforms(ViewerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.viewer = Viewer(cls.desktop, settings=settings_json(free_udp_port()),
                            files={"Brindlemoor/cache/" + cache_file_name(TITLE): waveform_file(),
                                   "Brindlemoor/cache/" + cache_file_name(DENSE_TITLE): dense_file()})
        cls.viewer.wait_for_window()
        cls.viewer.move_mouse_away()
        cls.viewer.wait_for_stable_geometry(1200, 400)
        cls.origin = cls.viewer.client_geometry()[:2]

    @classmethod
    def tearDownClass(cls):
        cls.viewer.stop()
        super().tearDownClass()

    def pixel(self, shot, x, y):
        return shot.pixel(self.origin[0] + x, self.origin[1] + y)

    def blue_columns(self, shot, area, y):
        """Window x positions in row y of an area where a blue waveform line is."""
        ax, _, aw, _ = area
        return [x for x in range(ax, ax + aw) if is_blue(self.pixel(shot, x, y))]

    def send_until(self, datagram, condition, timeout=10):
        """Sends a datagram until the condition holds; the viewer may still be starting."""
        def attempt():
            self.viewer.send(datagram)
            return condition()
        return wait_until(attempt, timeout, interval=0.1)

    def test_1_track_info_loads_the_cache_file(self):
        line = "Uploaded %d vertices to VBO" % (2 * COLUMNS)
        self.assertTrue(self.send_until(track_info(1, TITLE, "Ann \u00c5kesson", "Live"),
                                        lambda: line in self.viewer.output()),
                        "output: %s" % self.viewer.output())
        # uploaded once; deck 2 has no file and uploads nothing
        time.sleep(0.3)
        self.assertEqual(self.viewer.output().count(line), 1)
        self.assertEqual([l for l in self.viewer.output() if l.startswith("Uploaded")], [line])

    def test_2_picture_around_the_play_head(self):
        self.viewer.send(track_info(1, TITLE))
        position = (TALL_COLUMN - 2) / (COLUMNS - 1)
        self.viewer.send(deck_state(1, position))
        ax, ay, aw, ah = WAVE1
        centre_y = ay + ah // 2

        def both_sides(s):
            columns = self.blue_columns(s, WAVE1, centre_y)
            return len(columns) >= 10 and min(columns) < 400 < max(columns)

        # the position may reach the screen a frame after the file does
        shot = self.desktop.screenshot_when(both_sides)
        shot.save(self.artifact("waveform.png"))
        blue = self.blue_columns(shot, WAVE1, centre_y)
        self.assertGreaterEqual(len(blue), 10, "blue waveform columns in deck 1's row: %s" % blue)
        # one column every 760 / 20 = 38 pixels: a fiftieth of the track fills the view
        self.assertTrue(min(blue) < 400 < max(blue), "columns on both sides of the play-head: %s" % blue)

        # the white play-head at the centre, above the waveform's reach
        top = ay + 3
        head = [x for x in range(ax + aw // 2 - 3, ax + aw // 2 + 3) if is_bright(self.pixel(shot, x, top))]
        self.assertTrue(head, "no play-head near x=%d" % (ax + aw // 2))
        for x in (ax + 5, ax + 200, ax + aw - 5):
            self.assertEqual(self.pixel(shot, x, top), 0xff000000, "x=%d above the waveform" % x)

        # deck 2 has nothing loaded: black, without even the lines
        bx, by, bw, bh = WAVE2
        not_black = [(x, y) for x in range(bx, bx + bw, 7) for y in range(by, by + bh, 5)
                     if self.pixel(shot, x, y) != 0xff000000]
        self.assertEqual(not_black, [])

    def tall_line_x(self, shot):
        # only the full-height column reaches this high
        columns = self.blue_columns(shot, WAVE1, WAVE1[1] + 12)
        return sum(columns) / len(columns) if columns else None

    def test_3_waveform_scrolls_with_the_play_position(self):
        centre = WAVE1[0] + WAVE1[2] / 2
        spacing = WAVE1[2] / 20   # 38 pixels between neighbouring columns

        for offset in (2, -2, 5):
            with self.subTest(columns_right_of_centre=offset):
                position = (TALL_COLUMN - offset) / (COLUMNS - 1)
                expected = centre + offset * spacing
                self.viewer.send(deck_state(1, position))
                shot = self.desktop.screenshot_when(
                    lambda s: (lambda x: x is not None and abs(x - expected) <= 3)(self.tall_line_x(s)))
                self.assertIsNotNone(self.tall_line_x(shot))
                self.assertAlmostEqual(self.tall_line_x(shot), expected, delta=3)

    def test_4_live_button_selects_a_deck(self):
        deck1, deck2 = (1130, 90), (1130, 255)

        self.viewer.click(780 + 50, 70 + 60)
        shot = self.desktop.screenshot_when(lambda s: self.pixel(s, *deck1) == HIGHLIGHT)
        self.assertEqual((self.pixel(shot, *deck1), self.pixel(shot, *deck2)), (HIGHLIGHT, GREY))

        self.viewer.click(780 + 50, 235 + 60)
        shot = self.desktop.screenshot_when(lambda s: self.pixel(s, *deck2) == HIGHLIGHT)
        self.assertEqual((self.pixel(shot, *deck1), self.pixel(shot, *deck2)), (GREY, HIGHLIGHT))
        self.viewer.move_mouse_away()

    def test_5_beat_counter_follows_the_deck(self):
        cells = [(780 + 100 + 55 * k + 14, 70 + 20) for k in range(4)]
        for beat in (3, 1, 4):
            with self.subTest(beat=beat):
                self.viewer.send(deck_state(1, 0.5, beat=beat))
                shot = self.desktop.screenshot_when(lambda s: self.pixel(s, *cells[beat - 1]) == LIT)
                self.assertEqual([self.pixel(shot, *c) == LIT for c in cells],
                                 [k == beat - 1 for k in range(4)])

    def test_6_dense_track_fills_the_view_without_gaps(self):
        line = "Uploaded %d vertices to VBO" % (2 * DENSE_COLUMNS)
        self.assertTrue(self.send_until(track_info(2, DENSE_TITLE), lambda: line in self.viewer.output()))
        self.viewer.send(deck_state(2, 0.5))
        bx, by, bw, bh = WAVE2
        row = by + bh // 2 - 10   # above the centre line, inside the waveform's reach

        def red_share(shot):
            return sum(is_red(self.pixel(shot, x, row)) for x in range(bx, bx + bw)) / bw

        shot = self.desktop.screenshot_when(lambda s: red_share(s) > 0.97)
        shot.save(self.artifact("dense-waveform.png"))
        self.assertGreater(red_share(shot), 0.97)
        # and nothing beyond the waveform's height (40 / 127 of the half height)
        self.assertEqual(sum(is_red(self.pixel(shot, x, by + 5)) for x in range(bx, bx + bw)), 0)

    def test_7_received_cache_file_forces_a_reload(self):
        # the file deck 1 shows changes on disk; same name, so regular ticks do not reload it
        import os
        import struct
        path = os.path.join(self.viewer.config, "Brindlemoor", "cache", cache_file_name(TITLE))
        with open(path, "wb") as f:
            f.write(struct.pack("<6i", 0, 1, 0, 0, 0, 3) + bytes([10, 246]) * 3)
        time.sleep(0.2)
        self.assertNotIn("Uploaded 6 vertices to VBO", self.viewer.output())

        # a completed transfer (of any file) makes both decks load their files again
        payload = b"received over the network"
        self.viewer.send(chunk("transfer.bin", len(payload), 0, payload))
        self.assertTrue(wait_until(lambda: "Uploaded 6 vertices to VBO" in self.viewer.output(), 10),
                        "output: %s" % self.viewer.output()[-5:])
        stored = os.path.join(self.viewer.data_folder, "cache", "transfer.bin")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), payload)

    def test_9_close(self):
        self.viewer.close_window()
        self.assertEqual(self.viewer.wait_exit(EXIT_SECONDS), 0)



class RemoteWaveform(ViewerTestCase):
    """A viewer on another machine than the controlling application: no cache folder of the
    controlling application's, only what it sends."""

    def test_a_transferred_cache_file_is_drawn(self):
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()))
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        viewer.move_mouse_away()
        viewer.wait_for_stable_geometry(1200, 400)
        origin = viewer.client_geometry()[:2]
        import os
        self.assertFalse(os.path.exists(os.path.join(viewer.config, "Brindlemoor")))

        # the track first, its file after it, in chunks and out of order
        name = cache_file_name(TITLE)
        payload = waveform_file()
        viewer.send(track_info(1, TITLE))
        viewer.send(deck_state(1, TALL_COLUMN / (COLUMNS - 1)))
        for datagram in reversed(transfer(name, payload, chunk_size=1024)):
            viewer.send(datagram)
        self.assertTrue(wait_until(lambda: "Uploaded %d vertices to VBO" % (2 * COLUMNS) in viewer.output(), 10),
                        "output: %s" % viewer.output()[-5:])

        # the columns (one every 38 pixels) on both sides of the play-head, as from a local file
        ax, ay, aw, ah = WAVE1

        def blue(s):
            return [x for x in range(ax, ax + aw) if is_blue(s.pixel(origin[0] + x, origin[1] + ay + ah // 2))]
        shot = self.desktop.screenshot_when(lambda s: len(blue(s)) >= 10 and min(blue(s)) < 400 < max(blue(s)))
        shot.save(self.artifact("remote-waveform.png"))
        columns = blue(shot)
        self.assertGreaterEqual(len(columns), 10, "blue waveform pixels in deck 1's row: %s" % columns)
        self.assertTrue(min(columns) < 400 < max(columns), "columns on both sides of the play-head: %s" % columns)


class ScaledDisplay(ViewerTestCase):
    """The desktop's scale factor set to 2, as GNOME stores it (JUCE reads it through
    gsettings): the window comes up twice as large, and the waveform must fill its view,
    not a corner of it."""

    desktop_options = {"width": 2600, "height": 1000}

    def test_the_picture_fills_the_scaled_view(self):
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()),
                        extra_env={"GSETTINGS_BACKEND": "keyfile"},
                        files={"Brindlemoor/cache/" + cache_file_name(TITLE): waveform_file(),
                               "glib-2.0/settings/keyfile": b"[org/gnome/desktop/interface]\nscaling-factor=uint32 2\n"})
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        viewer.move_mouse_away()
        self.assertTrue(viewer.wait_for_stable_geometry(2400, 800),
                        "not shown at twice the size: client area %s" % (viewer.client_geometry(),))
        x0, y0 = viewer.client_geometry()[:2]
        viewer.send(track_info(1, TITLE))
        viewer.send(deck_state(1, (TALL_COLUMN - 2) / (COLUMNS - 1)))

        # deck 1's view in screen pixels: its area in component units, twice as large
        ax, ay, aw, ah = (2 * v for v in WAVE1)
        centre_x, top = x0 + ax + aw // 2, y0 + ay + 6

        def head(s):
            return [x for x in range(centre_x - 6, centre_x + 6) if is_bright(s.pixel(x, top))]

        def blue(s):
            return [x for x in range(x0 + ax, x0 + ax + aw) if is_blue(s.pixel(x, y0 + ay + ah // 2))]

        shot = self.desktop.screenshot_when(lambda s: head(s) and len(blue(s)) >= 10)
        shot.save(self.artifact("scaled-waveform.png"))
        # the play-head at the view's centre and near its top, columns over its whole width
        self.assertTrue(head(shot), "no play-head at the centre of the scaled view (x=%d)" % centre_x)
        columns = blue(shot)
        self.assertGreaterEqual(len(columns), 10, columns)
        self.assertLess(min(columns), x0 + ax + aw // 4, columns)
        self.assertGreater(max(columns), x0 + ax + 3 * aw // 4, columns)


class SmoothScroll(ViewerTestCase):
    """Deck state only five times a second: between two datagrams the picture moves on at the
    deck's rate instead of standing still and jumping."""

    def test_the_picture_moves_between_datagrams_where_the_deck_is(self):
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()),
                        files={"Brindlemoor/cache/" + cache_file_name(TITLE): waveform_file()})
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        viewer.move_mouse_away()
        viewer.wait_for_stable_geometry(1200, 400)
        x0, y0 = viewer.client_geometry()[:2]
        ax, ay, aw, ah = WAVE1
        px_per_column = aw / 20            # a fiftieth of 1000 columns fills the view
        rate = 100 / px_per_column / (COLUMNS - 1)   # 100 pixels a second, as a position per second
        start = (TALL_COLUMN - 300 / px_per_column) / (COLUMNS - 1)   # the tall line 300 px right of the centre

        def expected_x(t):
            position = start + rate * (t - t0)
            return ax + aw / 2 + (TALL_COLUMN - position * (COLUMNS - 1)) * px_per_column

        def tall_line_x():
            row = self.desktop.grab_row(x0 + ax, y0 + ay + 12, aw)
            xs = [ax + i for i, p in enumerate(row) if is_blue(p)]
            return sum(xs) / len(xs) if xs else None

        self.assertTrue(wait_until(lambda: (viewer.send(track_info(1, TITLE)) or True)
                                   and "Uploaded %d vertices to VBO" % (2 * COLUMNS) in viewer.output(), 10))
        t0 = time.monotonic()
        sends = []
        stop = threading.Event()

        def sender():
            while not stop.is_set():
                now = time.monotonic()
                viewer.send(deck_state(1, start + rate * (now - t0)))
                sends.append(now)
                stop.wait(0.2)
        thread = threading.Thread(target=sender, daemon=True)
        thread.start()
        samples = []   # (before, after, x)
        try:
            time.sleep(1.0)   # the rate is measured from the first datagrams
            while time.monotonic() - t0 < 4.5:
                before = time.monotonic()
                x = tall_line_x()
                after = time.monotonic()
                if x is not None:
                    samples.append((before, after, x))
                time.sleep(0.03)
        finally:
            stop.set()
            thread.join(5)

        # how far each sample is from where the deck was while it was taken (the picture on
        # screen may be a frame or two old)
        errors = sorted(max(0.0, x - expected_x(before), expected_x(after) - x) for before, after, x in samples)
        self.assertGreater(len(errors), 20, "samples: %d" % len(errors))
        median, high = errors[len(errors) // 2], errors[int(len(errors) * 0.9)]
        print("smooth scroll: %d samples, error median %.1f px, 90th percentile %.1f px" % (len(errors), median, high))
        self.assertLess(median, 4.0)
        self.assertLess(high, 12.0)

        # samples between the same two datagrams that show the picture moved on
        moved = 0
        for a, b in zip(samples, samples[1:]):
            between = [t for t in sends if a[0] - 0.005 <= t <= b[1] + 0.005]
            if not between and a[2] - b[2] >= 2.0:
                moved += 1
        self.assertGreaterEqual(moved, 3, "pairs of samples between two datagrams that moved apart")

if __name__ == "__main__":
    unittest.main()
