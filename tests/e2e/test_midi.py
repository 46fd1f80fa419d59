"""MIDI clock and beat notes on the viewer's JACK port, seen by clients of the tests' own on
a JACK server of their own: a drum machine on the port keeps the DJ's tempo and bar through a
tempo change, starts on a downbeat, stops when the deck stops and keeps its tempo after.

Bounds here are loose enough for a loaded machine; bench/midi_clock_bench.py measures the
figures exactly. The figures of each run go to build/e2e-artifacts/midi-*.txt."""
import json
import os
import shutil
import subprocess
import time
import unittest

from clicktiming import DeckOneOutput, judged_from, select_deck_1, senders
from harness import Viewer, ViewerTestCase, free_udp_port, settings_json, wait_until
from midiclock import (CLOCK, MIDI_STAMP, PULSES, START, STOP, VIEWER_PORT, JackServer, MidiStamp, clock_figures,
                       out_of_order, save_messages, times_of)

DECK_SIM = os.environ.get("TVL_DECK_SIM", "")
# deck 1's first track is at 124 BPM: these make about 122.6, then 127.3
PITCH, CHANGED_PITCH = "-1.13", "2.66"
LOCK_BEATS = 8
FOLLOW_BEATS = 4
BEAT_BOUND = 0.003    # s, 95 % of beat pulses within this of (true beat + one constant)
TEMPO_BOUND = 0.05    # BPM
STOP_BOUND = 1.0      # s from the deck's stop to Stop
ROWS = ("seconds", "no Position", "60 Hz 4 ms late")
INDICATOR = (1025, 0, 170, 30)   # the indicators' area of the top strip, window-relative
BACKGROUND = 0xff2e3134


def midi_settings(**keys):
    settings = json.loads(settings_json(free_udp_port()))
    settings.update(keys)
    return json.dumps(settings)


class MidiOut(DeckOneOutput, ViewerTestCase):
    def setUp(self):
        for tool in ("jackd", "jack_wait", "jack_lsp", "jack_midi_dump", "jack_connect"):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        if not (MIDI_STAMP and os.access(MIDI_STAMP, os.X_OK)):
            self.skipTest("TVL_MIDI_STAMP does not name the built midi-stamp")
        if not (DECK_SIM and os.access(DECK_SIM, os.X_OK)):
            self.skipTest("TVL_DECK_SIM does not name the built deck-sim")
        self.server = JackServer(log=self.artifact("midi-jackd-%s.log" % self.id().rsplit(".", 1)[1]))
        self.addCleanup(self.server.stop)
        self.figures = []
        self.addCleanup(self.save_figures)

    def save_figures(self):
        name = self.id().rsplit(".", 1)[1]
        os.makedirs(self.artifact(""), exist_ok=True)
        with open(self.artifact("midi-%s.txt" % name), "w") as f:
            f.write("\n".join(self.figures) + "\n")

    def viewer_environment(self):
        return {"JACK_DEFAULT_SERVER": self.server.name}

    def test_a_drum_machine_keeps_the_djs_tempo_and_bar_through_a_change_and_a_stop(self):
        """On rows of the sender table: Start just before a downbeat's pulse, 24 pulses a beat
        on the true beats, the new tempo within a few beats of a change, notes on the beats,
        Stop when the deck stops and pulses after it."""
        # JACK's dummy driver here drops a cycle now and then for every client
        def run_once(name, args):
            viewer = self.start_viewer(midi_settings(midiClock=True, midiBeatNotes=True))
            stamp = MidiStamp(self.server)
            try:
                self.through_a_change_and_a_stop(viewer, stamp, judged_from(name, LOCK_BEATS), args, name)
            finally:
                stamp.stop()
                viewer.stop()

        self.each_sender_row(ROWS, run_once, shown=4)

    def through_a_change_and_a_stop(self, viewer, stamp, first, args, name):
        self.assertTrue(wait_until(lambda: stamp.connections > 0, 15), "midi-stamp never reached %s" % VIEWER_PORT)
        change_at = (first + 16) * 60 / 122.6
        stop_at = change_at + 24 * 60 / 127.3
        sim = self.start_deck_sim(viewer, "--pitch", PITCH, "--tempo-change", "%.2f:%s" % (change_at, CHANGED_PITCH),
                                  "--pause", "%.2f:60" % stop_at, *args)
        self.assertTrue(wait_until(lambda: sim.proc.poll() is not None or time.monotonic() - sim.launched > stop_at + 4,
                                   stop_at + 30, interval=0.2))
        sim.stop()
        time.sleep(0.5)
        messages = stamp.messages()
        os.makedirs(self.artifact(""), exist_ok=True)
        save_messages(messages, self.artifact("midi-received-%s.txt" % name.replace(" ", "-")))
        true_beats = sim.beats()
        times = [t for _, t in true_beats]
        intervals = [b - a for a, b in zip(times, times[1:])]
        change = next(i + 1 for i in range(1, len(intervals)) if abs(intervals[i] - intervals[i - 1]) > 1e-4)
        self.assertGreater(change, first + 4, "the tempo changed before the clock could lock")
        tempos = (60 / intervals[change - 2], 60 / intervals[-1])
        self.figures.append("true tempo %.3f BPM, then %.3f BPM from beat %d, %d beats before the stop"
                            % (tempos[0], tempos[1], change, len(times)))

        judged = range(first, len(times))
        xruns = stamp.xruns()
        f = clock_figures(messages, true_beats, judged, FOLLOW_BEATS, change, xruns)
        self.assertNotIn("error", f, f.get("error"))
        self.figures.append("beat pulses against the true beats (ms): constant %.3f, |error - constant| median %.3f, "
                            "95 %% within %.3f, max %.3f over %d beats; clock tempo %.3f BPM before the change, "
                            "%.3f at the end" % (f["constant"] * 1e3, f["median"] * 1e3, f["p95"] * 1e3,
                                                 f["max"] * 1e3, len(f["errors"]), f["tempo_before_change"],
                                                 f["tempo_at_end"]))
        self.figures.append("xruns the receiver was told of: %d; pulses lost in them: %s" % (len(xruns),
                                                                                          f["lost_in_xruns"]))
        self.figures.append("  per beat (ms): " + " ".join("%d:%.2f" % (i, e * 1e3)
                                                         for i, e in sorted(f["errors"].items())))

        # Start, then a downbeat's pulse; pulses in order
        self.assertEqual(len(times_of(messages, START)), 1)
        self.assertEqual(f["first_beat_number"], 1, "the bar did not start on a downbeat")
        if not f["lost_at_start"]:
            self.assertLess(f["start_to_pulse"], 0.005)
            self.assertGreater(f["start_to_pulse"], 0.0)
        pulses = times_of(messages, CLOCK)
        self.assertEqual(out_of_order(pulses, xruns), [], "pulses out of order")

        # every 24th pulse on the next true beat, at one constant from it
        self.assertGreater(len(f["errors"]), 20)
        self.assertLess(abs(f["constant"]), 0.010)
        self.assertLess(f["p95"], BEAT_BOUND, "beat pulses off their beats")
        self.assertAlmostEqual(f["tempo_before_change"], tempos[0], delta=TEMPO_BOUND)
        self.assertAlmostEqual(f["tempo_at_end"], tempos[1], delta=TEMPO_BOUND)

        # notes: 36 on beat 1, 37 on the others, channel 10, at the beats' pulses, off a quarter beat later
        ons = [(t, b[1]) for t, b in messages if b[0] == 0x99 and len(b) == 3 and b[2] == 100]
        offs = [t for t, b in messages if b[0] == 0x89]
        wrong = []
        for t, note in ons:
            k = min(range(len(times)), key=lambda i: abs(times[i] - t))
            if k in judged and not (change <= k < change + FOLLOW_BEATS) and abs(times[k] - t) < 0.02:
                if note != (36 if true_beats[k][0] == 1 else 37):
                    wrong.append((k, note))
        self.assertEqual(wrong, [])
        self.assertGreater(len(ons), len(judged) - 2)
        self.assertGreaterEqual(len(offs), len(ons) - 1)

        # Stop once, within a second of the deck's stop; the pulses go on after it
        stops = times_of(messages, STOP)
        self.figures.append("Stop %.3f s after the last true beat" % (stops[0] - times[-1] if stops else float("nan")))
        self.assertEqual(len(stops), 1)
        self.assertLess(stops[0] - times[-1], 60 / 127.3 + STOP_BOUND)
        self.assertGreater(stops[0], times[-1])
        self.assertGreater(len([p for p in pulses if p > stops[0] + 0.5]), PULSES, "no pulses after Stop")

    def indicator_pixels(self, viewer):
        """Pixels of the indicators' area that are not the window's background."""
        x0, y0 = viewer.client_geometry()[:2]
        shot = self.desktop.screenshot()
        x, y, w, h = INDICATOR
        return sum(1 for i in range(x, x + w) for j in range(y, y + h) if shot.pixel(x0 + i, y0 + j) != BACKGROUND)

    def test_jack_midi_dump_sees_the_clock_and_the_port_is_there_only_while_midi_is_on(self):
        viewer = self.start_viewer(midi_settings(), select=False)
        time.sleep(3)
        self.assertNotIn(VIEWER_PORT, self.server.ports(), "a MIDI port while MIDI output is off")
        self.assertEqual(self.indicator_pixels(viewer), 0)
        viewer.stop()

        viewer = self.start_viewer(midi_settings(midiClock=True))
        self.assertTrue(wait_until(lambda: VIEWER_PORT in self.server.ports(), 10), "no port with the clock on")
        self.assertEqual(self.indicator_pixels(viewer), 0, "\"MIDI\" shown before the clock has a tempo")
        sim = self.start_deck_sim(viewer, *senders()[0][1])
        self.assertTrue(sim.wait_for_beats(6, 20))
        # "MIDI" in the top strip while the pulses go out
        self.assertTrue(wait_until(lambda: self.indicator_pixels(viewer) > 20, 10), "no \"MIDI\" indicator")
        dump = subprocess.Popen(["jack_midi_dump"], env=self.server.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertTrue(wait_until(lambda: subprocess.run(
                ["jack_connect", VIEWER_PORT, "midi-monitor:input"], env=self.server.env,
                capture_output=True).returncode == 0 or "midi-monitor:input" in " ".join(
                    subprocess.run(["jack_lsp", "-c", VIEWER_PORT], env=self.server.env, capture_output=True,
                                   text=True).stdout.split()), 10))
            time.sleep(2)
        finally:
            dump.terminate()
            out = dump.communicate(timeout=10)[0]
        self.assertGreater(out.lower().count("f8"), 40, out[-2000:])


class MidiPortAndServer(ViewerTestCase):
    """Without a server the viewer runs on and looks for one; a server started later gets the
    port, and after the server restarts the port is registered again."""

    def test_the_port_comes_with_a_server_started_later_and_again_after_a_restart(self):
        for tool in ("jackd", "jack_wait", "jack_lsp"):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        name = "tvl-late-%d" % os.getpid()
        viewer = Viewer(self.desktop, settings=midi_settings(midiClock=True), extra_env={"JACK_DEFAULT_SERVER": name})
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        # it looks every 2 s and starts no server itself
        time.sleep(5)
        self.assertNotEqual(subprocess.run(["jack_lsp"], env=dict(os.environ, JACK_DEFAULT_SERVER=name),
                                           capture_output=True, timeout=10).returncode, 0, "a server was started")
        for attempt in ("once", "again"):
            server = JackServer(name)
            try:
                self.assertTrue(wait_until(lambda: VIEWER_PORT in server.ports(), 10),
                                "no port after the server started %s" % attempt)
            finally:
                server.stop()
            time.sleep(0.5)
        self.assertIsNone(viewer.proc.poll(), "the viewer ended with the server")


if __name__ == "__main__":
    unittest.main()
