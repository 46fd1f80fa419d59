"""When the metronome's clicks sound, on a real paced output (PulseAudio's null sink, its
monitor captured through a pipe): a constant delay after each beat's datagram, the click
offset added to it, and with prediction on, clicks on deck-sim's true beats through a
stop and a tempo change.

Bounds here are generous: load alone does not reach them, only a viewer that misbehaves.
The measured figures go to build/e2e-artifacts/clicks-*.txt with the recordings, and
bench/click_timing_bench.py measures them exactly.
The recording's absolute time base is uncertain by the capture's latency, so only
differences within one recording are asserted."""
import os
import shutil
import statistics
import sys
import tempfile
import time
import unittest

from clicktiming import (RATE, senders, BeatSender, Capture, DeckSim, click_times, pair_with_beats, playback_buffer_seconds,
                         judged_from, percentile, select_deck_1, spread_5_95)
from harness import PULSE_DEVICE_STATE, SoundServer, Viewer, ViewerTestCase, free_udp_port, settings_json, wait_until

DECK_SIM = os.environ.get("TVL_DECK_SIM", "")
SEND_INTERVAL = 1 / 30
SETTLE_SECONDS = 1.5            # a new stream's first blocks come irregularly

# The old per-refresh clicks spread 23-47 ms. With both cores busy, a stalled callback has
# stepped D up mid-run and moved the click after it by 7 ms: 12 ms in all.
EVENT_SPREAD_MS = 15
BLOCK_MS = 512 / 44100 * 1000
EVENT_DELAY_BEYOND_BUFFER_MS = 40   # D, about one block, plus the capture's few ms: far below this
TRUSTED_SEND_MS = 2             # a send bracket wider than this was pre-empted: its delay is unknown
OFFSET_MS = 100
OFFSET_MARGIN_MS = 15
LOCK_BEATS = 8                  # beats the clock has had before predictions are judged
JUDGED_BEATS = 20
PREDICT_SPREAD_MS = 8           # 5th to 95th percentile of click - true beat
EVENT_SPREAD_FLOOR = 0.6        # event clicks on deck-sim spread over about one datagram interval


def ms(seconds):
    return "%.1f" % (1000 * seconds)


class ClickTiming(ViewerTestCase):
    def setUp(self):
        self.sound = SoundServer(rate=RATE, log_level="info")  # the log tells each stream's buffer
        self.addCleanup(self.sound.close)
        # one recording for the whole test: runs of two viewers share its time base
        self.capture = Capture(self.sound)
        self.addCleanup(self.capture.stop)
        self.assertTrue(self.capture.wait_for_seconds(0.2), "parec records nothing")
        self.figures = []
        self.addCleanup(self.save_artifacts)

    def save_artifacts(self):
        name = self.id().rsplit(".", 1)[1]
        self.capture.save_wav(self.artifact("clicks-%s.wav" % name))
        with open(self.artifact("clicks-%s.txt" % name), "w") as f:
            f.write("\n".join(self.figures) + "\n")

    def start_viewer(self, **click_settings):
        """A viewer playing into the test's sink, past its start-up, with deck 1 selected."""
        viewer = Viewer(self.desktop, sound=self.sound,
                        settings=settings_json(free_udp_port(), audio_device=PULSE_DEVICE_STATE, **click_settings))
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        self.assertTrue(wait_until(lambda: viewer.proc.pid in self.sound.playing_process_ids(), 15),
                        "the viewer opened no stream")
        time.sleep(SETTLE_SECONDS)  # not a wait for anything: clicks in this span are not judged
        self.assertTrue(select_deck_1(self.desktop, viewer), "deck 1 not selected")
        return viewer

    def run_deck_sim(self, viewer, name, beats, *args):
        """deck-sim at 30 Hz on a tempo that does not divide the interval, until deck 1 has
        had `beats` beats. Returns (launch time, [(number, true time)], beat period)."""
        if not (DECK_SIM and os.access(DECK_SIM, os.X_OK)):
            self.skipTest("TVL_DECK_SIM does not name the built deck-sim")
        folder = tempfile.mkdtemp(prefix="tvl-e2e-clicks-")
        self.addCleanup(shutil.rmtree, folder, True)
        sim = DeckSim(DECK_SIM, viewer.port, ["--rate", "30", "--track-seconds", "0", "--no-cache-files",
                                              "--pitch", "2.5", *args], folder)
        try:
            # a beat is logged at its true time, its datagram goes at the next tick: waiting
            # for one beat more makes sure the last judged one was sent before the stop
            done = sim.wait_for_beats(beats + 1, 0.6 * beats + 20)
        finally:
            sim.stop()
        self.assertTrue(done, "deck-sim logged %d of %d beats" % (len(sim.beats()), beats))
        os.makedirs(self.artifact(""), exist_ok=True)
        shutil.copy(sim.log, self.artifact("clicks-%s-beats.log" % name))
        # what the viewer heard: build/bin/beat_clock_replay DATAGRAMS BEATS replays it into a clock
        shutil.copy(sim.datagram_log, self.artifact("clicks-%s-datagrams.log" % name))
        launched, true_beats = sim.launched, sim.beats()[:beats]
        period = statistics.median(b - a for (_, a), (_, b) in zip(true_beats, true_beats[1:]))
        self.assertTrue(self.capture.wait_until_covers(true_beats[-1][1] + 0.3), "the capture fell behind")
        return launched, true_beats, period

    def clicks_between(self, start, end):
        return [c for c in click_times(self.capture) if start < c[0] < end]

    def judge(self, label, true_beats, paired, indices):
        """(errors of the beats with one click, beats with none, beats with more), noted in the figures."""
        errors = [paired[i][0][0] - true_beats[i][1] for i in indices if len(paired[i]) == 1]
        missing = [i for i in indices if not paired[i]]
        doubled = [i for i in indices if len(paired[i]) > 1]
        median = statistics.median(errors) if errors else 0.0
        self.figures.append("%s: beats %d-%d, click - true beat (ms): median %s, 5-95 %% spread %s, 95 %% within %s "
                            "of the median, missing %s, doubled %s"
                            % (label, indices[0], indices[-1], ms(median) if errors else "-",
                               ms(spread_5_95(errors)) if errors else "-",
                               ms(percentile([abs(e - median) for e in errors], 95)) if errors else "-", missing, doubled))
        self.figures.append("  per beat: " + " ".join(
            "%d:%s" % (i, "/".join(ms(c - true_beats[i][1]) for c, _ in paired[i]) or "none")
            for i in range(len(true_beats))))
        return errors, missing, doubled

    def test_event_clicks_come_a_constant_delay_after_their_datagram_and_the_offset_adds_to_it(self):
        beats = 24
        medians = {}
        for offset in (0, OFFSET_MS):
            # One click held up by a stall of the whole machine (seen once with two busy
            # loops, two builds and the suite beside it) makes the spread; such a run is
            # measured once more, and the bound holds for the second.
            for attempt in (1, 2):
                viewer = self.start_viewer(click_offset_ms=offset)
                changes = BeatSender(viewer.port).run(beats)
                # up to the next beat's click: a grown delay still finds its click, and fails below
                window = 0.45 + offset / 1000
                self.assertTrue(self.capture.wait_until_covers(changes[-1][2] + window), "the capture fell behind")
                viewer.stop()
                clicks = self.clicks_between(changes[0][1], changes[-1][2] + window)
                heard = [[c for c in clicks if before < c[0] < before + window] for _, before, _ in changes]
                # the first change starts the deck: judge the rest, where the send time is known
                delays = [h[0][0] - before for h, (_, before, after) in list(zip(heard, changes))[1:]
                          if h and after - before < TRUSTED_SEND_MS / 1000]
                spread = max(delays) - min(delays) if delays else 0.0
                # a busy machine pre-empts the sender between its two stamps: too few sends timed
                # is measured once more too
                if attempt == 2 or ((spread * 1000 < EVENT_SPREAD_MS and len(delays) >= 20)
                                    or any(len(h) != 1 for h in heard)):
                    break
                self.figures.append("offset %d ms: spread %s ms, measured again: %s"
                                    % (offset, ms(spread), " ".join(ms(d) for d in delays)))

            with self.subTest(offset=offset):
                # each beat change: exactly one click, of the beat's kind, within the window
                self.assertEqual([len(h) for h in heard], [1] * beats, "clicks per beat change")
                self.assertEqual("".join("D" if h[0][1] else "B" for h in heard),
                                 "".join("D" if b == 1 else "B" for b, _, _ in changes), "downbeat pattern")

                self.assertGreaterEqual(len(delays), beats // 2, "too few sends timed to the millisecond")
                medians[offset] = statistics.median(delays)
                buffer = playback_buffer_seconds(self.sound)
                self.figures.append("offset %d ms: datagram to onset median %s ms (stream buffer %s ms), spread %s ms "
                                    "over %d beats; %s" % (offset, ms(medians[offset]), ms(buffer), ms(spread),
                                                           len(delays), " ".join(ms(d) for d in delays)))
                self.assertLess(spread * 1000, EVENT_SPREAD_MS, "delays (ms): %s" % [ms(d) for d in delays])
                # the click leaves the viewer D after its datagram and sounds a stream buffer later
                beyond = (medians[offset] - offset / 1000 - buffer) * 1000
                self.assertLess(beyond, EVENT_DELAY_BEYOND_BUFFER_MS,
                                "the delay less the offset and the stream's buffer is %.1f ms: D, meant to be about "
                                "one %.1f ms block, has grown" % (beyond, BLOCK_MS))

        if len(medians) == 2:
            added = (medians[OFFSET_MS] - medians[0]) * 1000
            self.figures.append("the offset added %.1f ms" % added)
            self.assertAlmostEqual(added, OFFSET_MS, delta=OFFSET_MARGIN_MS)

    def test_predicted_clicks_fall_on_the_true_beats_where_event_clicks_spread_over_the_interval(self):
        beats = LOCK_BEATS + JUDGED_BEATS
        judged = range(LOCK_BEATS, beats)
        spreads = {}
        for predict in (False, True):
            label = "predict" if predict else "events"
            viewer = self.start_viewer(predict_beats=predict)
            launched, true_beats, period = self.run_deck_sim(viewer, label, beats)
            viewer.stop()
            paired, _ = pair_with_beats(self.clicks_between(launched, true_beats[-1][1] + period / 2),
                                        true_beats, period)
            errors, missing, doubled = self.judge(label, true_beats, paired, judged)
            spreads[predict] = spread_5_95(errors)
            with self.subTest("one click per beat", predict=predict):
                self.assertEqual((missing, doubled), ([], []), "beats without a click, beats clicked twice")
        self.assertGreater(spreads[False], EVENT_SPREAD_FLOOR * SEND_INTERVAL,
                           "event clicks did not show the datagram interval: is the sender on a beat grid?")
        self.assertLess(spreads[True] * 1000, PREDICT_SPREAD_MS, "\n".join(self.figures))

    def test_a_stopped_deck_stops_the_predicted_clicks(self):
        viewer = self.start_viewer(predict_beats=True)
        # the stop comes after the clock has locked, and lasts about five beats
        launched, true_beats, period = self.run_deck_sim(viewer, "pause", 20, "--pause", "6:2.5")
        paired, _ = pair_with_beats(self.clicks_between(launched, true_beats[-1][1] + period / 2), true_beats, period)
        self.judge("pause", true_beats, paired, range(len(true_beats)))

        gaps = [b - a for (_, a), (_, b) in zip(true_beats, true_beats[1:])]
        resume = max(range(len(gaps)), key=gaps.__getitem__) + 1
        self.assertGreater(gaps[resume - 1], 2 * period, "no pause in the beat log")
        # the stop falls in the beat after the last one before it: a click predicted there may sound
        last, first = true_beats[resume - 1][1], true_beats[resume][1]
        during = self.clicks_between(last + period / 2, first - period / 2)
        self.figures.append("pause from after %.3f s to before %.3f s (since deck-sim's launch): clicks at %s"
                            % (last - launched, first - launched, [ms(c - launched) for c, _ in during]))
        self.assertLessEqual(len(during), 1, "clicks during the stop")
        # it did click before and after, so silence above is not a dead metronome
        self.assertTrue(all(paired[i] for i in range(resume - 3, resume)), "no clicks before the stop")
        self.assertTrue(any(paired[i] for i in range(resume, len(true_beats))), "no clicks after the stop")

    def test_every_sender_keeps_the_clicks_on_the_beat_and_through_a_tempo_change(self):
        """Each sender of the table: clicks on the true beats once the clock has locked, and
        again from the 5th beat after the pitch moves from +2.5 % to +8 %. A row that fails is
        run once more: a stall of the shared machine (callbacks 40-90 ms apart for a second,
        seen a few times an hour here) puts two or three clicks off, where a fault of the
        clock puts them off every time."""
        for name, args in senders():
            with self.subTest(sender=name):
                problems = []
                for attempt in (1, 2):
                    self.figures.append("sender: %s (%s)%s" % (name, " ".join(args), "" if attempt == 1 else ", once more"))
                    problems = self.sender_row_problems(name, args)
                    if not problems:
                        break
                    self.figures.append("  attempt %d: %s" % (attempt, "; ".join(problems)))
                self.assertEqual(problems, [], "\n".join(self.figures))

    def sender_row_problems(self, name, args):
        """One run of a sender row; what was wrong with it (empty: nothing)."""
        after = 4 + JUDGED_BEATS
        viewer = self.start_viewer(predict_beats=True)
        label = "sender-" + "".join(ch if ch.isalnum() else "-" for ch in name.lower())
        first = judged_from(name, LOCK_BEATS)
        # the change after JUDGED_BEATS judged beats at 127.1 BPM
        change_at = (first + JUDGED_BEATS) * 60 / 127.1
        launched, true_beats, _ = self.run_deck_sim(viewer, label, first + JUDGED_BEATS + 1 + after,
                                                    "--tempo-change", "%.2f:8" % change_at, *args)
        viewer.stop()
        times = [t for _, t in true_beats]
        intervals = [b - a for a, b in zip(times, times[1:])]
        # the beat log is exact to the nanosecond: the first beat whose interval differs is the first after the change
        change = next(i + 1 for i in range(1, len(intervals)) if abs(intervals[i] - intervals[i - 1]) > 1e-4)
        self.assertGreaterEqual(change, first + 8, "the change came before the clock could be judged")
        self.assertGreaterEqual(len(true_beats) - change, after)
        old_period, new_period = intervals[change - 2], intervals[change + 1]
        self.assertAlmostEqual(old_period / new_period, 1.08 / 1.025, delta=1e-3)

        paired, _ = pair_with_beats(self.clicks_between(launched, times[-1] + new_period / 2), true_beats,
                                    new_period)
        steady, s_missing, s_doubled = self.judge("steady", true_beats, paired, range(first, change))
        moved, missing, doubled = self.judge("after the change (1st after it: %d)" % change, true_beats,
                                             paired, range(change + 4, change + after))
        print("\n".join(f for f in self.figures[-5:] if not f.startswith("  per beat")), file=sys.stderr)
        problems = []
        if (s_missing, s_doubled) != ([], []):
            problems.append("steady: beats without a click %s, clicked twice %s" % (s_missing, s_doubled))
        if spread_5_95(steady) * 1000 >= PREDICT_SPREAD_MS:
            problems.append("steady: 5-95 %% spread %.1f ms, not under %d" % (spread_5_95(steady) * 1000, PREDICT_SPREAD_MS))
        # one click per beat on the new tempo from the 5th beat after the change
        if (missing, doubled) != ([], []):
            problems.append("after the change: beats without a click %s, clicked twice %s" % (missing, doubled))
        if spread_5_95(moved) * 1000 >= PREDICT_SPREAD_MS:
            problems.append("after the change: 5-95 %% spread %.1f ms, not under %d" % (spread_5_95(moved) * 1000, PREDICT_SPREAD_MS))
        around = range(change - 3, change + 4)
        silent = [i for i in around if not paired[i]]
        if [i for i in silent if i + 1 in silent]:
            problems.append("two beats in a row without a click around the change: %s" % silent)
        if [i for i in around if len(paired[i]) > 1]:
            problems.append("beats clicked twice around the change: %s" % [i for i in around if len(paired[i]) > 1])
        return problems

if __name__ == "__main__":
    unittest.main()
