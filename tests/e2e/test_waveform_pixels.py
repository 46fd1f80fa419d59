"""The waveform as drawn, against the drawing it replaced: the same tracks at the same play
positions, once drawn the old way (TVL_WAVEFORM_REFERENCE=1, a switch for this test only:
dense frames as a triangle strip, sparse ones as lines from vertices of six floats) and once
the normal way, must light the same pixels in both waveform views, in the same colours. A
colour channel may be one step off: the strip interpolates its colour across each triangle,
and what lands on a pixel column is that column's colour only up to rounding."""
import random
import struct
import unittest

from harness import Viewer, ViewerTestCase, cache_file, cache_file_name, deck_state, free_udp_port, settings_json, track_info, \
    wait_until

WAVES = ((20, 70, 760, 125), (20, 235, 760, 125))
SPARSE, CROWDED, DENSE, HOUR = "Sparse and colourful", "Still lines", "Dense in parts", "An hour in four pairs"


def track(columns, pairs, seed):
    """Stretches of silence, of one level, of noise and of a ramp, in changing colours: flat
    ends, spans of no height and ends on a row's centre all occur."""
    rng = random.Random(seed)
    noise = rng.randbytes(2 * pairs * columns)
    samples = bytearray(noise)
    stretch = max(columns // 97, 1)
    for j in range(columns):
        kind = (j // stretch) % 4
        if kind == 3:
            continue    # noise
        if kind == 0:
            value = 0
        elif kind == 1:
            value = 30
        else:
            value = (j % 256) - 128
        for k in range(pairs):
            samples[2 * (pairs * j + k)] = value & 0xff
            samples[2 * (pairs * j + k) + 1] = (-value // 2) & 0xff
    return cache_file(samples, rng.randbytes(3 * columns), pairs)


# 60,000 columns: some 1,200 in view, still drawn as lines, one every pixel or so
FILES = {SPARSE: track(1000, 1, 1), CROWDED: track(60000, 2, 4), DENSE: track(200000, 1, 2), HOUR: track(540000, 4, 3)}
# (deck 1's track and position, deck 2's): the ends of a track reach into the view
STATES = [
    ((SPARSE, 0.5), (DENSE, 0.5)),
    ((SPARSE, 0.0), (DENSE, 0.0)),
    ((SPARSE, 0.7311), (DENSE, 1.0)),
    ((CROWDED, 0.42), (DENSE, 0.77)),
    ((HOUR, 0.0), (DENSE, 0.2345)),
    ((HOUR, 0.37), (HOUR, 0.999)),
    ((HOUR, 1.0), (HOUR, 0.61803)),
]


def same_colour(a, b):
    return all(abs(((a >> s) & 0xff) - ((b >> s) & 0xff)) <= 1 for s in (0, 8, 16))


class FramesDrawAsBefore(ViewerTestCase):
    def pictures(self, extra_env):
        """Both waveform views' pixels in each of STATES."""
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()), extra_env=extra_env,
                        files={"Brindlemoor/cache/" + cache_file_name(t): data for t, data in FILES.items()})
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        viewer.move_mouse_away()
        viewer.wait_for_stable_geometry(1200, 400)
        x0, y0 = viewer.client_geometry()[:2]

        def views(shot):
            return [[shot.pixel(x0 + x, y0 + y) for y in range(ay, ay + ah) for x in range(ax, ax + aw)]
                    for ax, ay, aw, ah in WAVES]

        shown = [None, None]
        previous = None
        result = []
        for state in STATES:
            for deck, (title, position) in enumerate(state, start=1):
                if shown[deck - 1] != title:
                    columns = struct.unpack("<6i", FILES[title][:24])[5]
                    line = "Uploaded %d vertices to VBO" % (2 * columns)
                    before = viewer.output().count(line)
                    self.assertTrue(wait_until(lambda: (viewer.send(track_info(deck, title)) or True)
                                               and viewer.output().count(line) > before, 20, interval=0.2),
                                    "deck %d did not load %s" % (deck, title))
                    shown[deck - 1] = title
                viewer.send(deck_state(deck, position))

            # the new positions on screen, and nothing moving any more
            shots = []

            def settled():
                shots.append(views(self.desktop.screenshot()))
                return len(shots) >= 3 and shots[-1] != previous and shots[-1] == shots[-2] == shots[-3]
            self.assertTrue(wait_until(settled, 20, interval=0.1), "the picture did not settle in %s" % (state,))
            previous = shots[-1]
            result.append(previous)
        return result

    def test_frames_match_the_old_drawing_pixel_for_pixel(self):
        strip = self.pictures({"TVL_WAVEFORM_REFERENCE": "1"})
        drawn = self.pictures({})
        for state, before, after in zip(STATES, strip, drawn):
            for deck, (area, old, new) in enumerate(zip(WAVES, before, after), start=1):
                with self.subTest(state=state, deck=deck):
                    ax, ay, aw, ah = area
                    wrong = [(i % aw, i // aw, "%06x" % (a & 0xffffff), "%06x" % (b & 0xffffff))
                             for i, (a, b) in enumerate(zip(old, new)) if not same_colour(a, b)]
                    lit = sum(p != 0xff000000 for p in new)
                    self.assertGreater(lit, 500, "deck %d shows hardly anything" % deck)
                    self.assertEqual(wrong[:12], [], "%d of %d pixels differ (x, y in the view, old, now)"
                                     % (len(wrong), aw * ah))


if __name__ == "__main__":
    unittest.main()
