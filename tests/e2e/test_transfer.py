"""A deck's waveform cache file arriving slowly, tested on the real program: deck-sim sends
it as paced chunks while the deck has the track's title and no file; the deck's black view
shows a progress bar, and the waveform once the file is complete."""
import os
import subprocess
import tempfile
import threading

from harness import (Viewer, ViewerTestCase, _die_with_parent, cache_file, cache_file_name, free_udp_port, settings_json,
                     track_info, wait_until)
from test_waveform import WAVE1, WAVE2, is_blue

DECK_SIM = os.environ.get("TVL_DECK_SIM", "")
TITLE = "Slow Boat to the Archive"
COLUMNS = 160000               # 800 KB: about 100 chunks
CHUNKS_PER_SECOND = 10         # so the file takes about 10 s
BAR_FILL = 0xff2f8fd8          # the bar's colours, as the view draws them
BAR_TRACK = 0xff3a3d42
BAR_WIDTH = 400


def slow_file():
    """Blue columns of height 30 throughout."""
    return cache_file(bytes([30, (-30) & 0xff]) * COLUMNS, bytes([0, 0, 255]) * COLUMNS)


class TransferProgress(ViewerTestCase):
    def setUp(self):
        if not (DECK_SIM and os.access(DECK_SIM, os.X_OK)):
            self.skipTest("TVL_DECK_SIM does not name the built deck-sim")
        self.viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()))
        self.addCleanup(self.viewer.stop)
        self.viewer.wait_for_window()
        self.viewer.move_mouse_away()
        self.viewer.wait_for_stable_geometry(1200, 400)
        self.origin = self.viewer.client_geometry()[:2]

    def pixel(self, shot, x, y):
        return shot.pixel(self.origin[0] + x, self.origin[1] + y)

    def bar(self, shot, area):
        """(fill, track) pixel counts in the row of an area that holds the most bar pixels."""
        ax, ay, aw, ah = area
        best = (0, 0)
        for y in range(ay + ah // 3, ay + ah):
            row = [self.pixel(shot, x, y) for x in range(ax, ax + aw)]
            counts = (row.count(BAR_FILL), row.count(BAR_TRACK))
            if sum(counts) > sum(best):
                best = counts
        return best

    def test_a_deck_shows_its_file_arriving_then_its_waveform(self):
        folder = tempfile.mkdtemp(prefix="tvl-e2e-transfer-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        path = os.path.join(folder, cache_file_name(TITLE))
        with open(path, "wb") as f:
            f.write(slow_file())

        # the deck's title keeps coming, as the controlling application repeats it
        stop = threading.Event()
        self.addCleanup(stop.set)

        def titles():
            while not stop.wait(0.2):
                self.viewer.send(track_info(1, TITLE))
        threading.Thread(target=titles, daemon=True).start()

        sim = subprocess.Popen([DECK_SIM, "--port", str(self.viewer.port), "--send-file", path,
                                "--chunks-per-second", str(CHUNKS_PER_SECOND)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               preexec_fn=_die_with_parent)
        self.addCleanup(lambda: (sim.poll() is None and sim.kill(), sim.wait(10), sim.stderr.close()))

        # caught in its first half, so that it has time left to grow in
        def part_filled(shot):
            fill, track = self.bar(shot, WAVE1)
            return 0 < fill < BAR_WIDTH // 2 and track > 0

        shot = self.desktop.screenshot_when(part_filled, timeout=30)
        shot.save(self.artifact("transfer_progress.png"))
        fill, track = self.bar(shot, WAVE1)
        self.assertTrue(0 < fill < BAR_WIDTH // 2 and track > 0, "no part-filled bar over deck 1's view (fill %d, track %d)" % (fill, track))
        self.assertLessEqual(abs(fill + track - BAR_WIDTH), 2, "the bar's width: %d + %d" % (fill, track))
        # over the black view: black around the bar, no waveform yet, nothing on deck 2
        ax, ay, aw, ah = WAVE1
        for x, y in ((ax + 5, ay + 5), (ax + aw - 5, ay + ah - 5), (ax + 20, ay + ah // 2)):
            self.assertEqual(self.pixel(shot, x, y), 0xff000000, "x=%d y=%d beside the bar" % (x, y))
        self.assertEqual(self.bar(shot, WAVE2), (0, 0))

        # it fills as more arrives
        later = self.desktop.screenshot_when(lambda s: self.bar(s, WAVE1)[0] > fill, timeout=30)
        self.assertGreater(self.bar(later, WAVE1)[0], fill, "the bar did not grow")

        self.assertEqual(sim.wait(60), 0, sim.stderr.read())

        # complete: the waveform, and the bar gone
        centre_y = WAVE1[1] + WAVE1[3] // 2

        def waveform_shown(s):
            blue = [x for x in range(ax, ax + aw, 3) if is_blue(self.pixel(s, x, centre_y))]
            return len(blue) > 50 and self.bar(s, WAVE1) == (0, 0)

        done = self.desktop.screenshot_when(waveform_shown, timeout=30)
        done.save(self.artifact("transfer_complete.png"))
        self.assertTrue(waveform_shown(done), "deck 1 shows no waveform, or still the bar, after the file came")
        self.assertTrue(wait_until(lambda: "Uploaded %d vertices to VBO" % (2 * COLUMNS) in self.viewer.output(), 10),
                        self.viewer.output())
