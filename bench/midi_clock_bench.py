#!/usr/bin/python3
"""How closely the MIDI clock on the viewer's JACK port follows the selected deck, under
Xvfb, on a JACK server of its own (jackd -d dummy, 48 kHz, 256 frames), seen by midi-stamp
(a JACK MIDI client that time-stamps each message at its frame):

  For each sender of the table (tests/e2e/clicktiming.py SENDERS):
  1. beat pulses: deck 1 at about 122.6 BPM (deck-sim --pitch -1.13, 30 Hz) for --seconds,
     then about 127.3 BPM for as long again, then a stop. Every 24th pulse from Start against
     deck-sim's true beats (its beat log, CLOCK_MONOTONIC): |error - median| median, 95th
     percentile and largest, in ms, from the 9th beat on (the 25th without a BPM field), the
     beats just after the change left out until the clock follows.
  2. jitter at a steady tempo: each pulse's distance from a straight line through its beat's
     pulses, in microseconds (median, 95th, max), beats with an xrun left out; the same for
     jack_midi_clock (Debian's sample-accurate clock generator) on the same server in the
     same run: the baseline.
  3. tempo: the clock's (the median of its beats' lengths over the last 8 beats) against the
     true one at the end of each segment; beats from the change until 8 beat pulses in a row
     are within 1 ms of their place, at the new tempo within 0.05 BPM.
  4. Stop after the deck's stop; pulses after it.
  5. CPU of the viewer's MIDI threads ("MIDI JACK": its own and libjack's process thread), in
     % of one core over the run, from /proc/PID/task/*/schedstat; beside it what midi-stamp's
     process thread costs in the same run (a JACK client that only reads its port: the
     price of being woken every cycle on this machine) and jack_midi_clock's in the baseline
     (a JACK MIDI sender, which also wakes the client after it every cycle).

Usage: bench/midi_clock_bench.py [--viewer PATH] [--deck-sim PATH] [--midi-stamp PATH] [--seconds S]
[--senders LIST]
Runs in a private network namespace (deck-sim and the viewer talk over its loopback). Takes
about 2 * S + 20 seconds per sender.
"""
import argparse
import json
import os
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
import midiclock  # noqa: E402
from midiclock import CLOCK, PULSES, STOP, JackServer, MidiStamp, clock_figures, jitter, times_of  # noqa: E402

LOCK_BEATS = 8
WITHIN = 0.001
TEMPO_BOUND = 0.05


def midi_thread_seconds(pid):
    """CPU seconds of the process's threads named "MIDI JACK"."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                if f.read().strip() != "MIDI JACK":
                    continue
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def busiest_thread_seconds(pid):
    """CPU seconds of the process's thread that woke most often (a JACK client's process thread)."""
    best = (-1, 0.0)
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ns, _, wakeups = (int(x) for x in f.read().split())
            best = max(best, (wakeups, ns / 1e9))
        except (OSError, ValueError):
            pass
    return best[1]


def micro(values):
    return "median %.1f, 95th %.1f, max %.1f us" % (statistics.median(values) * 1e6, percentile(values, 95) * 1e6,
                                                   max(values) * 1e6)


def baseline(server, seconds=20):
    """jack_midi_clock at 123 BPM on the same server: its pulses' jitter, and the CPU of its
    process thread (a JACK MIDI sender that wakes its receiver every cycle)."""
    stamp = MidiStamp(server, source="jack_midi_clock:mclk_out", name="midi-stamp-reference")
    clock = subprocess.Popen(["jack_midi_clock", "-b", "123", "-B"], env=server.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        harness.wait_until(lambda: stamp.connections > 0, 10)
        subprocess.run(["jack_transport"], input="play\nquit\n", text=True, env=server.env, capture_output=True,
                       timeout=10)
        time.sleep(1)
        cpu_before, wall_before = busiest_thread_seconds(clock.pid), time.monotonic()
        time.sleep(seconds)
        cpu = (busiest_thread_seconds(clock.pid) - cpu_before) / (time.monotonic() - wall_before)
    finally:
        clock.terminate()
        clock.wait()
        stamp.stop()
    pulses = times_of(stamp.messages(), CLOCK)
    return (jitter(pulses, skip=stamp.xruns()) if len(pulses) > 2 * PULSES else []), cpu


def run(desktop, server, deck_sim, seconds, sender, sender_args):
    home = tempfile.mkdtemp(prefix="tvl-bench-midi-")
    settings = json.loads(harness.settings_json(harness.free_udp_port()))
    settings.update(midiClock=True, midiBeatNotes=True)
    viewer = harness.Viewer(desktop, settings=json.dumps(settings), extra_env={"JACK_DEFAULT_SERVER": server.name})
    stamp = MidiStamp(server)
    sim = None
    try:
        viewer.wait_for_window()
        if not select_deck_1(desktop, viewer):
            sys.exit("deck 1 could not be selected")
        if not harness.wait_until(lambda: stamp.connections > 0, 15):
            sys.exit("midi-stamp never reached the viewer's port")
        change_at, stop_at = seconds, 2 * seconds
        cpu_before, wall_before = midi_thread_seconds(viewer.proc.pid), time.monotonic()
        idle_before = busiest_thread_seconds(stamp.proc.pid)
        sim = DeckSim(deck_sim, viewer.port, ["--rate", "30", "--track-seconds", "0", "--no-cache-files",
                                              "--pitch", "-1.13", "--tempo-change", "%g:2.66" % change_at,
                                              "--pause", "%g:600" % stop_at, *sender_args], home)
        while time.monotonic() - sim.launched < stop_at + 4:
            time.sleep(0.5)
        wall = time.monotonic() - wall_before
        cpu = (midi_thread_seconds(viewer.proc.pid) - cpu_before) / wall
        # what a JACK client's process thread costs here that only reads its port: midi-stamp's
        idle_client = (busiest_thread_seconds(stamp.proc.pid) - idle_before) / wall
        messages, xruns = stamp.messages(), stamp.xruns()
        beats = sim.beats()
        times = [t for _, t in beats]
        intervals = [b - a for a, b in zip(times, times[1:])]
        change = next(i + 1 for i in range(1, len(intervals)) if abs(intervals[i] - intervals[i - 1]) > 1e-4)
        before, after = 60 / intervals[change - 2], 60 / intervals[-1]
        first = judged_from(sender, LOCK_BEATS)

        # the beats it takes to follow: from the change until every later beat pulse is in place
        whole = clock_figures(messages, beats, range(first, len(times)), 0, change, xruns)
        errors = whole["errors"]
        followed = None
        for k in range(change, len(times) - 8):
            if all(abs(errors[i] - whole["constant"]) <= WITHIN for i in range(k, k + 8) if i in errors) \
                    and abs(60 / (times[k + 1] - times[k]) - 60 / intervals[-1]) < TEMPO_BOUND:
                followed = k - change
                break
        f = clock_figures(messages, beats, range(first, len(times)), followed if followed is not None else 8, change,
                          xruns)
        spread = [abs(e - f["constant"]) for e in f["errors"].values()]
        # a steady tempo, leaving out the beats with an xrun (a cycle JACK dropped moves a pulse)
        steady_beats = [b for b in f["beats"] if times[first] < b < times[change - 2]]
        steady = jitter(f["pulses"], steady_beats, xruns)
        stops = times_of(messages, STOP)

        print("sender \"%s\" (%s)" % (sender, " ".join(sender_args)))
        print("1. beat pulses, beats %d-%d but %s after the change: |error - median| median %.2f, 95th %.2f, "
              "max %.2f ms (median %.2f ms); within 1 ms: %.1f %%"
              % (first, len(times) - 1, followed, statistics.median(spread) * 1e3, percentile(spread, 95) * 1e3,
                 max(spread) * 1e3, f["constant"] * 1e3, 100.0 * sum(1 for s in spread if s <= WITHIN) / len(spread)))
        print("2. jitter at a steady tempo: %s over %d beats" % (micro(steady), len(steady) // (PULSES + 1)))
        print("3. tempo: true %.3f, clock %.3f BPM before the change; true %.3f, clock %.3f BPM at the end; "
              "followed the change after %s beats" % (before, f["tempo_before_change"], after, f["tempo_at_end"],
                                                       followed))
        print("4. Stop %.3f s after the last true beat; %d pulses after it"
              % (stops[0] - times[-1] if stops else float("nan"),
                 len([p for p in f["pulses"] if stops and p > stops[0]])))
        print("5. CPU of the MIDI threads: %.3f %% of a core; a JACK client that only reads its port: %.3f %% "
              "(midi-stamp's process thread); xruns the receiver saw: %d, pulses lost in them: %d"
              % (100 * cpu, 100 * idle_client, len(xruns), sum(n for _, n in f["lost_in_xruns"])))
        return percentile(spread, 95), statistics.median(steady), followed, cpu
    finally:
        if sim:
            sim.stop()
        stamp.stop()
        viewer.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--viewer", default=os.path.join(ROOT, "build", "bin", "TarrowindViewerLite"))
    parser.add_argument("--deck-sim", default=os.path.join(ROOT, "build", "bin", "deck-sim"))
    parser.add_argument("--midi-stamp", default=os.path.join(ROOT, "build", "bin", "midi-stamp"))
    parser.add_argument("--seconds", type=float, default=60.0, help="play before the tempo change, and after it")
    parser.add_argument("--senders", default=",".join(name for name, _ in SENDERS),
                        help="the senders to run, comma-separated, from: %s (default: all)"
                             % ", ".join(name for name, _ in SENDERS))
    options = parser.parse_args()
    senders = chosen_senders(options.senders)
    require_built(options.viewer, options.deck_sim, options.midi_stamp)
    in_namespace(__file__)
    harness.VIEWER = options.viewer
    midiclock.MIDI_STAMP = options.midi_stamp

    desktop = harness.Desktop()
    server = JackServer()
    try:
        reference, reference_cpu = baseline(server)
        print("baseline: jack_midi_clock on this server: jitter %s; CPU of its process thread %.3f %% of a core"
              % (micro(reference) if reference else "none", 100 * reference_cpu))
        rows = [(name, run(desktop, server, options.deck_sim, options.seconds, name, args)) for name, args in senders]
        print("per sender, beat pulses' 95th percentile, median jitter (ratio to jack_midi_clock's), beats to follow "
              "the change, CPU of the MIDI threads (ratio to jack_midi_clock's): " + "; ".join(
                  "%s %.2f ms, %.1f us (%.2f), %s, %.3f %% (%.2f)" % (
                      name, p95 * 1e3, jit * 1e6, jit / statistics.median(reference) if reference else float("nan"),
                      followed, 100 * cpu, cpu / reference_cpu if reference_cpu > 0 else float("nan"))
                  for name, (p95, jit, followed, cpu) in rows))
    finally:
        server.stop()
        desktop.close()


if __name__ == "__main__":
    main()
