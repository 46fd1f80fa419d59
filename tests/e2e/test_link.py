"""The viewer as an Ableton Link peer, seen by other peers inside the private network
namespace: the selected deck's tempo and beat phase lead the session, another peer's tempo
is undone at the next beat, LinkHut sees it, and with Link off it holds no Link socket.

Bounds here are loose enough for a loaded machine; bench/link_phase_bench.py measures the
figures exactly. The figures of each run go to build/e2e-artifacts/link-*.txt."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from clicktiming import senders, DeckSim, judged_from, percentile, select_deck_1
from harness import (Viewer, ViewerTestCase, free_udp_port, in_private_network, settings_json, wait_until)
from linkpeers import LINK_PROBE, LinkHut, LinkProbe, link_sockets_of, phase_errors, udp_sockets_of

DECK_SIM = os.environ.get("TVL_DECK_SIM", "")
# deck 1's first track is at 124 BPM: these make about 121.7, then 127.3
PITCH, CHANGED_PITCH = "-1.85", "2.66"
LOCK_BEATS = 8               # beats the deck's clock has had before the session is judged
FOLLOW_BEATS = 4             # the session follows a tempo change within this many beats
PHASE_BOUND = 0.01           # beats off a whole session beat at a true beat
TEMPO_BOUND = 0.05           # BPM
INDICATOR = (1025, 0, 170, 30)   # the Link indicator's area, window-relative
BACKGROUND = 0xff2e3134
LINK_TOGGLE_Y = 848         # the middle of the Link toggle's row, in the section after the clicks'


def ms(beats, tempo):
    return "%.2f" % (beats * 60000 / tempo)


class LinkPeer(ViewerTestCase):
    def setUp(self):
        if not in_private_network():
            self.skipTest("Link peers only inside the private network namespace (TVL_PRIVATE_NET=1)")
        if not (LINK_PROBE and os.access(LINK_PROBE, os.X_OK)):
            self.skipTest("TVL_LINK_PROBE does not name the built link-probe")
        self.figures = []
        self.addCleanup(self.save_figures)

    def save_figures(self):
        name = self.id().rsplit(".", 1)[1]
        os.makedirs(self.artifact(""), exist_ok=True)
        with open(self.artifact("link-%s.txt" % name), "w") as f:
            f.write("\n".join(self.figures) + "\n")

    def start_viewer(self, link, select=True):
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port(), link_enabled=link))
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        if select:
            self.assertTrue(select_deck_1(self.desktop, viewer), "deck 1 not selected")
        return viewer

    def start_probe(self, **options):
        probe = LinkProbe(**options)
        self.addCleanup(probe.stop)
        return probe

    def start_deck_sim(self, viewer, *args):
        if not (DECK_SIM and os.access(DECK_SIM, os.X_OK)):
            self.skipTest("TVL_DECK_SIM does not name the built deck-sim")
        folder = tempfile.mkdtemp(prefix="tvl-e2e-link-")
        self.addCleanup(shutil.rmtree, folder, True)
        sim = DeckSim(DECK_SIM, viewer.port, ["--rate", "30", "--track-seconds", "0", "--no-cache-files", *args], folder)
        self.addCleanup(sim.stop)
        return sim

    def indicator_pixels(self, viewer):
        """Pixels of the indicator's area that are not the window's background."""
        x0, y0 = viewer.client_geometry()[:2]
        shot = self.desktop.screenshot()
        x, y, w, h = INDICATOR
        return sum(1 for i in range(x, x + w) for j in range(y, y + h) if shot.pixel(x0 + i, y0 + j) != BACKGROUND)

    def test_the_session_takes_the_selected_decks_tempo_and_beats_through_a_tempo_change(self):
        """On every sender of the table: the session's beats on the deck's true beats once its
        clock has locked, and on the new tempo within a few beats of a change."""
        for name, args in senders():
            with self.subTest(sender=name):
                self.figures.append("sender: %s (%s)" % (name, " ".join(args)))
                viewer = self.start_viewer(link=True)
                probe = self.start_probe()
                try:
                    self.session_through_a_tempo_change(viewer, probe, judged_from(name, LOCK_BEATS), args)
                finally:
                    probe.stop()
                    viewer.stop()   # one viewer in the session at a time
                print("\n".join(f for f in self.figures[-3:] if not f.startswith("  per beat")), file=sys.stderr)

    def session_through_a_tempo_change(self, viewer, probe, first, args):
        self.assertTrue(probe.wait_for_peers(1), "the probe never saw the viewer")
        # the change after 16 judged beats at 121.7 BPM
        change_at = (first + 16) * 60 / 121.7
        sim = self.start_deck_sim(viewer, "--pitch", PITCH, "--tempo-change", "%.2f:%s" % (change_at, CHANGED_PITCH),
                                  *args)
        beats = first + 36
        self.assertTrue(sim.wait_for_beats(beats + 1, 0.6 * beats + 20), "deck-sim logged %d beats" % len(sim.beats()))
        sim.stop()
        true_beats = sim.beats()[:beats]
        times = [t for _, t in true_beats]
        intervals = [b - a for a, b in zip(times, times[1:])]
        change = next(i + 1 for i in range(1, len(intervals)) if abs(intervals[i] - intervals[i - 1]) > 1e-4)
        self.assertGreater(change, first + 4, "the tempo changed before the clock could lock")
        tempos = {"before": 60 / intervals[change - 2], "after": 60 / intervals[-1]}
        self.figures.append("true tempo %.3f BPM, then %.3f BPM from beat %d" % (tempos["before"], tempos["after"],
                                                                                     change))
        self.assertAlmostEqual(tempos["before"], 121.7, delta=0.1)
        self.assertAlmostEqual(tempos["after"], 127.3, delta=0.1)

        errors = phase_errors(probe, true_beats)
        for label, judged, tempo in (("before", range(first, change), tempos["before"]),
                                     ("after", range(change + FOLLOW_BEATS, beats), tempos["after"])):
            with self.subTest(label):
                seen = [errors[i] for i in judged]
                self.assertTrue(all(e is not None for e, _, _ in seen), "no session seen at some beats")
                offs = [e for e, _, _ in seen]
                self.figures.append("%s: beats %d-%d, phase error (ms) median %s, 95 %% within %s, max %s; session "
                                    "tempo %s" % (label, judged[0], judged[-1],
                                                  ms(statistics.median(abs(e) for e in offs), tempo),
                                                  ms(percentile([abs(e) for e in offs], 95), tempo),
                                                  ms(max(abs(e) for e in offs), tempo),
                                                  sorted({round(t, 3) for _, _, t in seen})))
                self.figures.append("  per beat (ms): " + " ".join("%d:%s" % (i, ms(errors[i][0], tempo))
                                                                 for i in judged))
                self.assertEqual([i for i in judged if not errors[i][1]], [], "beats off their place in the bar")
                self.assertLess(max(abs(e) for e in offs), PHASE_BOUND, "phase errors (beats): %s" % offs)
                self.assertLess(max(abs(t - tempo) for _, _, t in seen), TEMPO_BOUND)

    def test_the_session_plays_while_the_deck_plays_and_stops_when_it_stops(self):
        viewer = self.start_viewer(link=True)
        probe = self.start_probe()
        self.assertTrue(probe.wait_for_peers(1), "the probe never saw the viewer")
        sim = self.start_deck_sim(viewer, "--pitch", PITCH, "--pause", "8:3")
        beats = 40
        self.assertTrue(sim.wait_for_beats(beats, 0.6 * beats + 20), "deck-sim logged %d beats" % len(sim.beats()))
        times = [t for _, t in sim.beats()]
        gaps = [b - a for a, b in zip(times, times[1:])]
        resume = max(range(len(gaps)), key=gaps.__getitem__) + 1
        self.assertGreater(gaps[resume - 1], 2, "no pause in the beat log")
        last, first = times[resume - 1], times[resume]

        def playing_at(t):
            timeline = probe.timeline_at(t)
            return timeline is not None and timeline[3]
        stops = [since for since, _, _, playing in probe.changes_since(last) if not playing and since < first]
        self.figures.append("pause after the beat at %.3f until %.3f: the session stopped at %s; playing at the "
                            "beats: %s" % (last, first, stops, "".join("P" if playing_at(t) else "-" for t in times)))
        self.assertTrue(all(playing_at(t) for t in times[LOCK_BEATS:resume]), "the session did not play with the deck")
        # the deck stops within the beat after the last one before the pause
        self.assertTrue(stops and stops[0] < last + 1.0, "the session did not stop with the deck")
        # it plays again once the clock has locked after the start
        self.assertTrue(all(playing_at(t) for t in times[resume + 2 * LOCK_BEATS:]) and times[resume + 2 * LOCK_BEATS:],
                        "the session did not play again")

    def test_another_peers_tempo_is_undone_at_the_next_beat(self):
        viewer = self.start_viewer(link=True)
        probe = self.start_probe()
        self.assertTrue(probe.wait_for_peers(1), "the probe never saw the viewer")
        sim = self.start_deck_sim(viewer, "--pitch", PITCH)
        self.assertTrue(sim.wait_for_beats(LOCK_BEATS + 4, 30), "deck-sim logged %d beats" % len(sim.beats()))
        deck_tempo = probe.beat_at(time.monotonic())[1]
        self.assertAlmostEqual(deck_tempo, 121.7, delta=0.1, msg="the session does not have the deck's tempo")

        for attempt in range(3):
            set_at = probe.set_tempo(90.0)
            self.assertIsNotNone(set_at, "the probe did not set the tempo")
            self.assertTrue(wait_until(lambda: any(abs(tempo - deck_tempo) < TEMPO_BOUND
                                                   for _, tempo, _, _ in probe.changes_since(set_at)), 5),
                            "the deck's tempo did not come back")
            changes = probe.changes_since(set_at - 0.05)
            changed = next((s for s, tempo, _, _ in changes if abs(tempo - 90.0) < 0.01), None)
            restored = next((s for s, tempo, _, _ in changes if changed is not None and s > changed
                             and abs(tempo - deck_tempo) < TEMPO_BOUND), None)
            self.assertTrue(sim.wait_for_beats(len(sim.beats()) + 2, 5))
            next_beats = [t for _, t in sim.beats() if t > set_at][:2]
            self.figures.append("tempo set to 90 at %.4f, seen at %s, back at %s; true beats after it: %s" % (
                set_at, changed, restored, next_beats))
            self.assertIsNotNone(restored)
            if changed is None:
                continue   # put back before the probe saw its own change: fine, but try to see one
            # at the next beat (and its datagram), well before the one after
            self.assertLess(restored, next_beats[1], "the tempo stayed another peer's past the next beat")
            self.assertGreater(restored, next_beats[0] - 0.05, "put back before the next beat")
            break

    def test_linkhut_sees_the_viewer_and_its_tempo(self):
        if not LinkHut.available():
            self.skipTest("LinkHut, jackd, jack_wait or tmux missing (ableton-link-utils, jackd2, tmux)")
        viewer = self.start_viewer(link=True)
        folder = tempfile.mkdtemp(prefix="tvl-linkhut-")
        self.addCleanup(shutil.rmtree, folder, True)
        hut = LinkHut(folder)
        self.addCleanup(hut.close)
        self.assertTrue(hut.start(), "LinkHut did not start: %s" % hut.screen())
        self.assertTrue(wait_until(lambda: (hut.status() or (0, 0))[:2] == (True, 1), 15),
                        "LinkHut shows %s" % hut.screen())
        sim = self.start_deck_sim(viewer, "--pitch", PITCH)
        self.assertTrue(sim.wait_for_beats(LOCK_BEATS + 2, 30))
        def deck_tempo_shown():
            status = hut.status()
            return status is not None and status[1] == 1 and abs(status[4] - 121.7) < 0.1
        shown = wait_until(deck_tempo_shown, 15)
        self.figures.append("LinkHut: %s" % hut.screen())
        self.assertTrue(shown, "LinkHut shows %s" % hut.screen())
        # the viewer shows LinkHut as its one peer
        self.assertTrue(wait_until(lambda: self.indicator_pixels(viewer) > 20, 10), "no Link indicator")

    def test_with_link_off_no_link_socket_is_open_and_the_settings_turn_it_on_and_off(self):
        viewer = self.start_viewer(link=False, select=False)
        pid = viewer.proc.pid
        self.assertTrue(wait_until(lambda: udp_sockets_of(pid), 10), "the viewer holds no socket at all")
        time.sleep(1.0)   # not a wait for anything: a Link peer would have its sockets by now
        baseline = udp_sockets_of(pid)
        self.assertEqual(link_sockets_of(pid), [], "Link's port is open with Link off")
        self.assertEqual(self.indicator_pixels(viewer), 0, "the Link indicator shows with Link off")
        probe = self.start_probe()

        for on in (True, False, True):
            with self.subTest(link=on):
                self.toggle_link_in_settings(viewer)
                if on:
                    self.assertTrue(wait_until(lambda: link_sockets_of(pid), 10), "Link's port did not open")
                    self.assertTrue(probe.wait_for_peers(1), "the probe never saw the viewer")
                    self.assertTrue(wait_until(lambda: self.indicator_pixels(viewer) > 20, 10), "no Link indicator")
                else:
                    self.assertTrue(wait_until(lambda: not link_sockets_of(pid), 10), "Link's port stayed open")
                    self.assertTrue(wait_until(lambda: len(udp_sockets_of(pid)) == len(baseline), 10),
                                    "sockets now: %s, with Link never on: %s" % (udp_sockets_of(pid), baseline))
                    self.assertTrue(wait_until(lambda: probe.peers() == 0, 15), "the probe still sees a peer")
                    self.assertTrue(wait_until(lambda: self.indicator_pixels(viewer) == 0, 10),
                                    "the Link indicator stayed")
        self.figures.append("with Link on: %s" % udp_sockets_of(pid))

    def toggle_link_in_settings(self, viewer):
        """Opens the Settings window, clicks the Link toggle (with the page moved down one
        window's height, as a click on the scroll bar below its thumb does) and Save, and closes
        the window."""
        viewer.click(50, 15)
        wid = viewer.find_window("Settings")
        self.assertIsNotNone(wid, "the Settings window did not open")
        x, y, width, height = viewer.window_geometry(wid)
        self.desktop.screenshot_when(lambda s: s.pixel(x + 5, y + 5) == 0xff3c3c3c)
        self.assertLess(LINK_TOGGLE_Y - height, height - 15, "one page down does not show the Link toggle")
        viewer.click(width - 4, height - 20, wid)
        time.sleep(0.3)
        viewer.click(30, LINK_TOGGLE_Y - height, wid)
        # back to the top, Save
        viewer.click(width - 4, 20, wid)
        time.sleep(0.3)
        viewer.click(200, 265, wid)
        subprocess.run(["wmctrl", "-i", "-c", wid], env=self.desktop.env, check=True, timeout=10)
        self.assertTrue(wait_until(lambda: viewer.find_window("Settings", timeout=1) is None, 10))

if __name__ == "__main__":
    unittest.main()
