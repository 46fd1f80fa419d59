#!/usr/bin/python3
"""How closely the Ableton Link session follows the selected deck, under Xvfb, seen by
link-probe (another Link peer in the same private network namespace):

  For each sender of the table (tests/e2e/clicktiming.py SENDERS: Position in seconds,
  milliseconds or samples, no Position, no BPM field, 60 Hz up to 4 ms late):
  1. phase: over a minute of deck 1 playing at about 121.7 BPM (deck-sim --pitch -1.85,
     30 Hz, a tempo that does not divide the send interval), the session's beat at each of
     deck-sim's true beats (its beat log, CLOCK_MONOTONIC) against the nearest whole beat,
     from the 9th beat on (the 17th without a BPM field): median, 95th percentile and largest |error| in milliseconds, and
     how many beats lie within 3 ms; the session's tempo against the true one; and whether
     every deck beat 1 falls on the start of a bar (quantum 4).
  2. a tempo change: the deck moves to about 127.3 BPM (--tempo-change AT:2.66); the beats
     from the first after the change until the session's tempo is within 0.05 BPM of the new
     one and every further beat within 3 ms; then the same phase figures over the rest.
  3. with the first sender, another peer's tempo: link-probe sets 90 BPM ten times, at random points of a beat; the
     time until it sees the deck's tempo back, and how long after the next true beat that was
     (the viewer writes it just after the beat; the rest is Link carrying it to the probe).

The session's beat at a true beat T is taken from the timeline link-probe had seen at T (it
looks every millisecond and converts Link's clock, CLOCK_MONOTONIC_RAW, to the monotonic
clock itself): what a peer playing at T would have used.

Usage: bench/link_phase_bench.py [--viewer PATH] [--deck-sim PATH] [--link-probe PATH] [--seconds S]
[--senders LIST]
Restarts itself in a private network namespace (Link looks for peers by multicast on every
interface: without a namespace it does not run). Takes about ten minutes.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from privatenet import in_namespace  # noqa: E402
from clicktiming import SENDERS, DeckSim, chosen_senders, require_built, judged_from, percentile, select_deck_1  # noqa: E402
from linkpeers import LinkProbe, phase_errors  # noqa: E402

LOCK_BEATS = 8
WITHIN_MS = 3.0
TEMPO_BOUND = 0.05


def phase_figures(label, probe, beats):
    """Prints and returns the phase errors (ms) of `beats` [(number, true time)]."""
    found = phase_errors(probe, beats)
    errors = [abs(e) * 60000 / t for e, _, t in found if e is not None]
    misplaced = sum(1 for e, bar, _ in found if e is not None and not bar)
    unseen = sum(1 for e, _, _ in found if e is None)
    within = sum(1 for e in errors if e <= WITHIN_MS)
    print("%s: %d beats; |phase error| ms: median %.2f, 95th percentile %.2f, max %.2f; within %.0f ms: %.1f %%; "
          "off their place in the bar: %d; no session seen: %d"
          % (label, len(beats), statistics.median(errors), percentile(errors, 95), max(errors), WITHIN_MS,
             100.0 * within / len(errors), misplaced, unseen))
    return errors


def tempo_figures(label, probe, beats, true_tempo):
    seen = [probe.beat_at(t)[1] for _, t in beats]
    seen = [s for s in seen if s is not None]
    worst = max(abs(s - true_tempo) for s in seen)
    print("%s: true tempo %.4f BPM, session %.4f (median), largest difference %.4f BPM"
          % (label, true_tempo, statistics.median(seen), worst))


def run(desktop, viewer_program, deck_sim, seconds, sender, sender_args, other_peer):
    """Parts 1 and 2 on one sender, and part 3 where `other_peer`; returns the 95th percentile
    of |phase error| (ms) before and after the change, and the beats it took to follow."""
    home = tempfile.mkdtemp(prefix="tvl-bench-link-")
    viewer = harness.Viewer(desktop, settings=harness.settings_json(harness.free_udp_port(), link_enabled=True))
    probe = LinkProbe()
    sim = None
    try:
        viewer.wait_for_window()
        if not select_deck_1(desktop, viewer):
            sys.exit("deck 1 could not be selected")
        if not probe.wait_for_peers(1):
            sys.exit("link-probe never saw the viewer")
        change_at = seconds + 5
        sim = DeckSim(deck_sim, viewer.port, ["--rate", "30", "--track-seconds", "0", "--no-cache-files",
                                              "--pitch", "-1.85", "--tempo-change", "%g:2.66" % change_at,
                                              *sender_args], home)
        # part 1 and 2: wait for the change and 60 beats after it
        while not sim.beats() or sim.beats()[-1][1] - sim.launched < change_at + 30:
            time.sleep(0.5)
        beats = sim.beats()
        times = [t for _, t in beats]
        intervals = [b - a for a, b in zip(times, times[1:])]
        change = next(i + 1 for i in range(1, len(intervals)) if abs(intervals[i] - intervals[i - 1]) > 1e-4)
        before, after = 60 / intervals[change - 2], 60 / intervals[-1]

        first = judged_from(sender, LOCK_BEATS)
        steady = beats[first:change]
        print("sender \"%s\" (%s)" % (sender, " ".join(sender_args)))
        print("1. phase over %.0f s of play, from beat %d" % (steady[-1][1] - steady[0][1], first))
        before_errors = phase_figures("   before the change", probe, steady)
        tempo_figures("   before the change", probe, steady, before)

        found = phase_errors(probe, beats)
        followed = None
        for k in range(change, len(beats)):
            if all(e is not None and abs(e) * 60000 / t <= WITHIN_MS and abs(t - after) < TEMPO_BOUND
                   for e, _, t in found[k:]):
                followed = k - change
                break
        print("2. tempo change %.3f -> %.3f BPM at beat %d: the session follows %s" % (
            before, after, change, "after %d beats" % followed if followed is not None else "never"))
        rest = beats[change + (followed or 0):]
        after_errors = phase_figures("   after it", probe, rest)
        tempo_figures("   after it", probe, rest, after)
        print("   per beat around it (ms): " + " ".join(
            "%d:%s" % (k - change, "%.1f" % (found[k][0] * 60000 / found[k][2]) if found[k][0] is not None else "-")
            for k in range(change - 2, min(change + 10, len(beats)))))

        result = (percentile(before_errors, 95), percentile(after_errors, 95), followed)
        if not other_peer:
            return result

        # part 3
        delays, after_beat, missing = [], [], 0
        rng = random.Random(7)
        for _ in range(10):
            time.sleep(0.5 + rng.random() * 0.5)
            set_at = probe.set_tempo(90.0)
            harness.wait_until(lambda: any(abs(tm - after) < TEMPO_BOUND for _, tm, _, _ in probe.changes_since(set_at)),
                               5)
            back = next((s for s, tm, _, _ in probe.changes_since(set_at) if abs(tm - after) < TEMPO_BOUND), None)
            harness.wait_until(lambda: sum(1 for _, t in sim.beats() if t > set_at) >= 1, 5)
            next_beat = next(t for _, t in sim.beats() if t > set_at)
            if back is None:
                missing += 1
                continue
            delays.append(back - set_at)
            after_beat.append(back - next_beat)
        print("3. another peer's tempo (set 10 times): back after %s ms (median %.0f); seen by that peer %s ms after "
              "the next true beat (median %.1f, max %.1f); never back: %d"
              % (" ".join("%.0f" % (1000 * d) for d in delays), 1000 * statistics.median(delays),
                 " ".join("%.1f" % (1000 * d) for d in after_beat), 1000 * statistics.median(after_beat),
                 1000 * max(after_beat), missing))
        return result
    finally:
        if sim:
            sim.stop()
        probe.stop()
        viewer.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--viewer", default=os.path.join(ROOT, "build", "bin", "TarrowindViewerLite"))
    parser.add_argument("--deck-sim", default=os.path.join(ROOT, "build", "bin", "deck-sim"))
    parser.add_argument("--link-probe", default=os.path.join(ROOT, "build", "bin", "link-probe"))
    parser.add_argument("--seconds", type=float, default=60.0, help="play before the tempo change (each sender)")
    parser.add_argument("--senders", default=",".join(name for name, _ in SENDERS),
                        help="the senders to run, comma-separated, from: %s (default: all; part 3 with the first)"
                             % ", ".join(name for name, _ in SENDERS))
    options = parser.parse_args()
    senders = chosen_senders(options.senders)
    require_built(options.viewer, options.deck_sim, options.link_probe)
    in_namespace(__file__, "Link is not tried on a real network")
    harness.VIEWER = options.viewer
    os.environ["TVL_LINK_PROBE"] = options.link_probe
    import linkpeers
    linkpeers.LINK_PROBE = options.link_probe

    desktop = harness.Desktop()
    try:
        rows = [(name, run(desktop, options.viewer, options.deck_sim, options.seconds, name, args, i == 0))
                for i, (name, args) in enumerate(senders)]
        print("per sender, |phase error| 95th percentile before / after the change, and beats to follow it: "
              + "; ".join("%s %.2f / %.2f ms, %s" % (name, before, after, "never" if followed is None else followed)
                          for name, (before, after, followed) in rows))
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
