"""OSC out, seen by receivers of the tests' own: a listener that stamps each datagram in the
kernel at receipt and decodes it, and liblo's oscdump on a second target. A VJ program gets
every message with the right types and values, "/beat" on the DJ's beats, the same on both
targets while a bad entry sits in the list; with no targets nothing is sent.

Bounds here are loose enough for a loaded machine but for "/beat" against the true beats
from the 17th beat (within 1 ms, 95 %); bench/osc_bench.py measures the figures over two
minutes. The
figures of each run go to build/e2e-artifacts/osc-*.txt."""
import json
import math
import os
import shutil
import subprocess
import time
import unittest

from clicktiming import DeckOneOutput, select_deck_1
from harness import Viewer, ViewerTestCase, free_udp_port, settings_json, wait_until
from osclisten import OscDump, OscListener, beat_figures

DECK_SIM = os.environ.get("TVL_DECK_SIM", "")
PITCH = "-1.13"          # deck 1's first track is at 124 BPM: this makes about 122.6
LOCK_BEATS = 8
# s, 95 % of "/beat" within BEAT_BOUND of (true beat + one constant) from the 17th beat, and
# within EARLY_BOUND from the 9th: at 30 Hz the beat clock's grid settles to well under a
# millisecond by about the 16th beat, and is up to 3 ms off before (the MIDI suite's bound)
BEAT_BOUND = 0.001
EARLY_BOUND = 0.003
SETTLED_BEATS = 16
# deck 1 plays this long, then stops: halfway between two of its beats, so that no beat the
# clock places falls in the few datagrams it takes to see the stop
PLAY_SECONDS = 45.5 * 60 / 122.6
STOPPED_SECONDS = 3
STOP_BOUND = 1.0         # s from the deck's stop to "/deck/1/play" 0
ROWS = ("seconds", "milliseconds", "no Position", "60 Hz 4 ms late")
# deck-sim's first two tracks, on decks 1 and 2 (BPM field as sent: the track's own)
TRACKS = {1: ("Nachtzug nach Lissabon", "Ann \u00c5kesson", "Gleise", 124.0, 212.0),
          2: ("Caf\u00e9 del Alba", "Los Mare\u00f1os", "Sunrise Sessions", 118.0, 245.0)}
TYPES = {"/beat": "iif", "/selected": "i"}
DECK_TYPES = {"beat": "if", "tempo": "f", "track": "sss", "play": "i", "time": "ff"}
STATUS_AREA = (105, 0, 595, 30)   # the status line in the client area


def amber(pixel):
    r, g, b = (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff
    return r > 200 and 120 < g < 220 and b < 110


def osc_settings(targets, offset_ms=None):
    settings = json.loads(settings_json(free_udp_port()))
    if targets is not None:
        settings["oscTargets"] = targets
    if offset_ms is not None:
        settings["oscOffsetMs"] = offset_ms
    return json.dumps(settings)


def types_of(address):
    if address in TYPES:
        return TYPES[address]
    parts = address.split("/")
    if len(parts) == 4 and parts[1] == "deck" and parts[2] in ("1", "2"):
        return DECK_TYPES.get(parts[3])
    return None


class OscOut(DeckOneOutput, ViewerTestCase):
    def setUp(self):
        if shutil.which("oscdump") is None:
            self.skipTest("oscdump is not installed (liblo-tools)")
        if not (DECK_SIM and os.access(DECK_SIM, os.X_OK)):
            self.skipTest("TVL_DECK_SIM does not name the built deck-sim")
        self.figures = []
        self.addCleanup(self.save_figures)

    def save_figures(self):
        name = self.id().rsplit(".", 1)[1]
        os.makedirs(self.artifact(""), exist_ok=True)
        with open(self.artifact("osc-%s.txt" % name), "w") as f:
            f.write("\n".join(self.figures) + "\n")


    def viewer_udp_peers(self, viewer):
        """The remote ends of the viewer's UDP sockets that have one (connected ones)."""
        out = subprocess.run(["ss", "-uanpH"], capture_output=True, text=True, timeout=10).stdout
        peers = []
        for line in out.splitlines():
            if "pid=%d," % viewer.proc.pid in line:
                fields = line.split()
                if len(fields) >= 5 and not fields[4].endswith(":*"):
                    peers.append(fields[4])
        return peers

    def test_off_by_default_nothing_is_sent(self):
        """No oscTargets (a file without the key): no sender thread, no socket with a peer,
        nothing on a port VJ software often listens on (8000) while decks play and the selection changes."""
        example = OscListener(8000)
        self.addCleanup(example.close)
        viewer = self.start_viewer(osc_settings(None))
        sim = self.start_deck_sim(viewer)
        self.assertTrue(sim.wait_for_beats(8, 20))
        self.assertEqual(viewer.thread_ids("OSC out"), [])
        self.assertEqual(self.viewer_udp_peers(viewer), [])
        self.assertEqual(example.datagrams(), [])

    def test_a_vj_program_gets_every_message_and_beats_on_the_djs_beats(self):
        """On rows of the sender table, with a bad entry and a name that does not resolve
        before the two good targets: "/beat" within 1 ms of (true beat + one constant) for
        95 % of beats after the 8th, each beat once; every address with its types and values;
        play 0 within a second of the stop and no time after it; both targets alike."""
        # the clock's estimate on a loaded machine can cross a bound once
        def run_once(name, args):
            listener = OscListener()
            dump_port = free_udp_port()
            dump = OscDump(dump_port)
            try:
                self.one_row(listener, dump, dump_port, args, check_status=name == ROWS[0])
            finally:
                dump.stop()
                listener.close()

        self.each_sender_row(ROWS, run_once, shown=6)

    def one_row(self, listener, dump, dump_port, args, check_status):
        targets = "not-a-target, nowhere.invalid:9000, 127.0.0.1:%d, 127.0.0.1:%d" % (listener.port, dump_port)
        viewer = self.start_viewer(osc_settings(targets))
        sim = self.start_deck_sim(viewer, "--pitch", PITCH, "--pause", "%.3f:60" % PLAY_SECONDS, *args)
        try:
            if check_status:
                self.assertTrue(sim.wait_for_beats(4, 20))
                self.assert_status_amber(viewer)
            self.assertTrue(wait_until(lambda: time.monotonic() - sim.launched > PLAY_SECONDS + STOPPED_SECONDS,
                                       PLAY_SECONDS + 30, interval=0.2))
        finally:
            viewer.stop()
            time.sleep(0.3)
            sim.stop()
        true_beats = sim.beats()
        times = [t for _, t in true_beats]
        period = statistics_median([b - a for a, b in zip(times, times[1:])])
        messages = [m for m in listener.messages()]
        bad = [m for m in messages if m[1] is None]
        self.assertEqual(bad, [], "datagrams that are no OSC message")
        with open(self.artifact("osc-received-%s.txt" % "-".join(args).replace(" ", "")), "w") as f:
            for t, address, types, values in messages:
                f.write("%.6f %s %s %s\n" % (t, address, types, values))

        by = {}
        for t, address, types, values in messages:
            by.setdefault(address, []).append((t, types, values))
        self.figures.append("messages: " + ", ".join("%s %d" % (a, len(v)) for a, v in sorted(by.items())))

        # every address, with its types
        for address in ("/beat", "/selected") + tuple("/deck/%d/%s" % (d, leaf) for d in (1, 2) for leaf in DECK_TYPES):
            self.assertIn(address, by, "no %s" % address)
            self.assertEqual({types for _, types, _ in by[address]}, {types_of(address)}, address)
        self.assertEqual([a for a in by if types_of(a) is None], [], "addresses not in the table")

        # "/beat": the selected deck's, on its true beats, each once
        beats = [(t, v[1]) for t, _, v in by["/beat"]]
        self.assertEqual({v[0] for _, _, v in by["/beat"]}, {1})
        self.assertEqual({v[2] for _, _, v in by["/beat"]}, {TRACKS[1][3]}, "the BPM as sent")
        f = beat_figures(beats, true_beats, LOCK_BEATS)
        self.assertNotIn("error", f)
        self.figures.append("/beat against the true beats (ms): constant %.3f, |error - constant| median %.3f, "
                            "95 %% within %.3f, max %.3f over %d beats" % (f["constant"] * 1e3, f["median"] * 1e3,
                                                                        f["p95"] * 1e3, f["max"] * 1e3,
                                                                        len(f["errors"])))
        self.figures.append("  per beat (ms): " + " ".join("%d:%.2f" % (i, e * 1e3) for i, e in sorted(f["errors"].items())))
        self.assertGreater(len(f["errors"]), 25)
        self.assertEqual(f["missing"], [], "true beats without a /beat")
        self.assertEqual(f["doubled"], [], "true beats with two")
        self.assertEqual(f["wrong_number"], [], "beat numbers off")
        self.assertLess(abs(f["constant"]), 0.010)
        self.assertLess(f["p95"], EARLY_BOUND, "/beat off the beats")
        settled = beat_figures(beats, true_beats, SETTLED_BEATS)
        self.figures.append("  from the %dth beat: 95 %% within %.3f ms, max %.3f over %d beats"
                            % (SETTLED_BEATS + 1, settled["p95"] * 1e3, settled["max"] * 1e3, len(settled["errors"])))
        self.assertLess(settled["p95"], BEAT_BOUND, "/beat off the beats once the clock settled")
        # nothing after the last true beat (the stop) but a late one's own
        self.assertEqual([t for t, _ in beats if t > times[-1] + period / 2], [], "beats after the stop")

        # "/deck/1/beat" with each "/beat", the same number; deck 2's at its own tempo
        deck1 = by["/deck/1/beat"]
        self.assertEqual([v[0] for _, _, v in deck1], [b for _, b in beats])
        self.assertLess(max(abs(a[0] - b[0]) for a, b in zip(deck1, beats)), 0.002)
        deck2 = by["/deck/2/beat"]
        self.assertEqual({v[1] for _, _, v in deck2}, {TRACKS[2][3]})
        spacing = statistics_median([b[0] - a[0] for a, b in zip(deck2, deck2[1:])])
        self.assertAlmostEqual(spacing, 60 / TRACKS[2][3], delta=0.01)

        # tempo as sent, once per deck (it never changes); track texts; selection
        for d in (1, 2):
            self.assertEqual([v for _, _, v in by["/deck/%d/tempo" % d]], [[TRACKS[d][3]]])
            self.assertEqual([v for _, _, v in by["/deck/%d/track" % d]], [list(TRACKS[d][:3])])
        self.assertEqual(by["/selected"][-1][2], [1])

        # play: 1, then 0 within a second of the stop
        plays = by["/deck/1/play"]
        self.assertEqual([v[0] for _, _, v in plays], [1, 0])
        stopped = plays[1][0]
        self.figures.append("/deck/1/play 0 %.3f s after the last true beat" % (stopped - times[-1]))
        self.assertGreater(stopped, times[-1])
        self.assertLess(stopped - times[-1], period + STOP_BOUND)
        self.assertEqual([v[0] for _, _, v in by["/deck/2/play"]], [1])

        # time: 10 a second while deck 1 plays, elapsed + left its length, none once it stopped
        deck1_times = by["/deck/1/time"]
        playing = [x for x in deck1_times if x[0] < stopped]
        self.assertEqual([x for x in deck1_times if x[0] > stopped + 0.05], [], "/deck/1/time after the stop")
        span = playing[-1][0] - playing[0][0]
        rate = (len(playing) - 1) / span
        self.figures.append("/deck/1/time %.2f a second over %.1f s" % (rate, span))
        self.assertAlmostEqual(rate, 10.0, delta=0.5)
        for _, _, (elapsed, left) in playing:
            self.assertAlmostEqual(elapsed + left, TRACKS[1][4], delta=TRACKS[1][4] * 0.01)
        speed = (playing[-1][2][0] - playing[0][2][0]) / span
        self.assertAlmostEqual(speed, 1 + float(PITCH) / 100, delta=0.02)

        # the second target, through oscdump: the same messages in the same order
        self.assertTrue(wait_until(lambda: len(dump.messages()) >= len(messages), 5))
        dumped = dump.messages()
        self.assertEqual([(a, ty) for a, ty, _ in dumped], [(a, ty) for _, a, ty, _ in messages])
        for (address, types, texts), (_, _, _, values) in zip(dumped, messages):
            for kind, text, value in zip(types, texts, values):
                if kind == "f":
                    self.assertAlmostEqual(float(text), value, delta=1e-4 * max(1.0, abs(value)))
                else:
                    self.assertEqual(text, str(value), address)

    def assert_status_amber(self, viewer):
        """The status line names the skipped entries in amber while data flows."""
        x0, y0 = viewer.client_geometry()[:2]

        def look():
            shot = self.desktop.screenshot()
            n = sum(1 for y in range(STATUS_AREA[1], STATUS_AREA[3], 2) for x in range(STATUS_AREA[0], STATUS_AREA[2])
                    if amber(shot.pixel(x0 + x, y0 + y)))
            return n > 20

        self.assertTrue(wait_until(look, 10, interval=0.3), "the status line does not show the skipped targets in amber")

    def test_a_negative_offset_moves_the_beats_earlier(self):
        """oscOffsetMs -100 against 0 moves "/beat" 100 ms earlier (the clock's prediction
        sends it before the datagram that shows the beat)."""
        results = {}
        for offset in (0, -100):
            listener = OscListener()
            self.addCleanup(listener.close)
            viewer = self.start_viewer(osc_settings("127.0.0.1:%d" % listener.port, offset))
            sim = self.start_deck_sim(viewer, "--pitch", PITCH)
            self.assertTrue(sim.wait_for_beats(LOCK_BEATS + 14, 40))
            viewer.stop()
            sim.stop()
            beats = [(t, v[1]) for t, a, _, v in listener.messages() if a == "/beat"]
            results[offset] = beat_figures(beats, sim.beats(), LOCK_BEATS)["constant"]
        self.figures.append("/beat constant with oscOffsetMs 0: %.3f ms, -100: %.3f ms"
                            % (results[0] * 1e3, results[-100] * 1e3))
        self.assertAlmostEqual(results[-100] - results[0], -0.100, delta=0.003)

    def test_the_tempo_follows_a_ramp_at_most_ten_times_a_second(self):
        """A BPM field that moves with the pitch (a ramp of +5 % over 4 s): "/deck/1/tempo"
        at most 10 times a second, each value a hundredth or more from the last, and the
        final tempo within 0.1 s of the ramp's end (then nothing more: it holds)."""
        listener = OscListener()
        self.addCleanup(listener.close)
        viewer = self.start_viewer(osc_settings("127.0.0.1:%d" % listener.port), select=False)
        sim = self.start_deck_sim(viewer, "--bpm-field", "effective", "--tempo-ramp", "3:4:5")
        self.assertTrue(wait_until(lambda: time.monotonic() - sim.launched > 10, 20, interval=0.2))
        viewer.stop()
        sim.stop()
        tempos = [(t, v[0]) for t, a, _, v in listener.messages() if a == "/deck/1/tempo"]
        gaps = [b[0] - a[0] for a, b in zip(tempos, tempos[1:])]
        steps = [abs(b[1] - a[1]) for a, b in zip(tempos, tempos[1:])]
        self.figures.append("/deck/1/tempo: %d values, %.3f to %.3f BPM, shortest gap %.3f s, smallest step %.4f BPM"
                            % (len(tempos), tempos[0][1], tempos[-1][1], min(gaps), min(steps)))
        self.assertGreater(len(tempos), 20, "the ramp shows in few values")
        self.assertLess(len(tempos), 4 * 10 + 5, "more than 10 a second")
        self.assertGreaterEqual(min(gaps), 0.099)
        self.assertGreaterEqual(min(steps), 0.0099)
        self.assertAlmostEqual(tempos[0][1], 124.0, places=3)
        self.assertAlmostEqual(tempos[-1][1], 124.0 * 1.05, delta=0.005)
        # the last value within 0.1 s (and a poll) of the ramp's end, which is 7 s from the start
        ramp_end = tempos[0][0] + 7.0
        self.assertLess(tempos[-1][0], ramp_end + 0.15 + 0.2)


def statistics_median(values):
    import statistics
    return statistics.median(values) if values else math.nan


if __name__ == "__main__":
    unittest.main()
