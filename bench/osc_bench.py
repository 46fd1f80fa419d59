#!/usr/bin/python3
"""How closely "/beat" from the viewer's OSC output follows the selected deck's beats, and
what the output costs, under Xvfb, with two targets on loopback: a listener of the tests'
own that stamps each datagram in the kernel at receipt (SO_TIMESTAMPNS) and liblo's oscdump.

  For each sender of the table (tests/e2e/clicktiming.py SENDERS; "seconds" unless named):
  1. "/beat" against deck-sim's true beats (its beat log, CLOCK_MONOTONIC), deck 1 at about
     122.6 BPM (--pitch -1.13, 30 Hz) for --seconds: |error - median| median, 95th
     percentile and largest, in ms, from the 9th beat on (the 25th without a BPM field), and
     the share within 1 ms; beats with no message or two.
  2. datagrams per second at one target, and per address.
  3. CPU of the viewer's "OSC out" thread in % of one core over the run (/proc schedstat),
     and beside it, in the same run, oscdump's (a liblo client that only reads the same
     datagrams) and the viewer's receiver thread's ("Receiver", which reads the deck
     datagrams): the baselines the ratios are taken against.

Usage: bench/osc_bench.py [--viewer PATH] [--deck-sim PATH] [--seconds S] [--senders LIST]
Runs in a private network namespace. Takes about S + 15 seconds per sender.
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from privatenet import in_namespace  # noqa: E402
from clicktiming import SENDERS, DeckSim, chosen_senders, require_built, judged_from, percentile, select_deck_1  # noqa: E402
from osclisten import OscDump, OscListener, beat_figures  # noqa: E402

LOCK_BEATS = 8
WITHIN = 0.001


def thread_seconds(pid, name=None):
    """CPU seconds of the process's threads named `name` (all of them without one)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            if name is not None:
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    if f.read().strip() != name:
                        continue
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def run(desktop, deck_sim, seconds, sender, sender_args):
    home = tempfile.mkdtemp(prefix="tvl-bench-osc-")
    listener = OscListener()
    dump_port = harness.free_udp_port()
    dump = OscDump(dump_port)
    settings = json.loads(harness.settings_json(harness.free_udp_port()))
    settings["oscTargets"] = "127.0.0.1:%d, 127.0.0.1:%d" % (listener.port, dump_port)
    viewer = harness.Viewer(desktop, settings=json.dumps(settings))
    sim = None
    try:
        viewer.wait_for_window()
        if not select_deck_1(desktop, viewer):
            sys.exit("deck 1 could not be selected")
        sim = DeckSim(deck_sim, viewer.port, ["--rate", "30", "--track-seconds", "0", "--no-cache-files",
                                              "--pitch", "-1.13", *sender_args], home)
        if not sim.wait_for_beats(2, 20):
            sys.exit("deck-sim sends no beats")
        receiver = "Receiver"   # the receiver thread's name
        start = time.monotonic()
        osc_before = thread_seconds(viewer.proc.pid, "OSC out")
        receiver_before = thread_seconds(viewer.proc.pid, receiver)
        dump_before = thread_seconds(dump.proc.pid)
        count_before = len(listener.datagrams())
        while time.monotonic() - start < seconds:
            time.sleep(0.5)
        wall = time.monotonic() - start
        osc = (thread_seconds(viewer.proc.pid, "OSC out") - osc_before) / wall
        receiver_cpu = (thread_seconds(viewer.proc.pid, receiver) - receiver_before) / wall
        dump_cpu = (thread_seconds(dump.proc.pid) - dump_before) / wall
        rate = (len(listener.datagrams()) - count_before) / wall
        true_beats = sim.beats()
    finally:
        viewer.stop()
        if sim:
            sim.stop()
        dump.stop()
        listener.close()
        shutil.rmtree(home, ignore_errors=True)

    messages = listener.messages()
    beats = [(t, v[1]) for t, a, _, v in messages if a == "/beat"]
    f = beat_figures(beats, true_beats, judged_from(sender, LOCK_BEATS))
    if "error" in f:
        sys.exit("no /beat against the true beats: %s" % f["error"])
    spread = [abs(e - f["constant"]) for e in f["errors"].values()]
    per_address = {}
    for _, address, _, _ in messages:
        per_address[address] = per_address.get(address, 0) + 1
    span = messages[-1][0] - messages[0][0] if len(messages) > 1 else float("nan")
    print("sender \"%s\" (%s)" % (sender, " ".join(sender_args)))
    print("1. /beat over %d beats from the %dth: |error - median| median %.3f, 95th %.3f, max %.3f ms (median %.3f ms);"
          " within 1 ms: %.1f %%; beats missing %d, doubled %d, numbers off %d"
          % (len(spread), judged_from(sender, LOCK_BEATS) + 1, statistics.median(spread) * 1e3,
             percentile(spread, 95) * 1e3, max(spread) * 1e3, f["constant"] * 1e3,
             100.0 * sum(1 for s in spread if s <= WITHIN) / len(spread), len(f["missing"]), len(f["doubled"]),
             len(f["wrong_number"])))
    print("2. %.1f datagrams a second at each target; per address a second: %s"
          % (rate, ", ".join("%s %.2f" % (a, n / span) for a, n in sorted(per_address.items()))))
    print("3. CPU of \"OSC out\": %.3f %% of a core; oscdump reading the same: %.3f %% (ratio %.2f); the viewer's "
          "receiver thread (%s): %.3f %% (ratio %.2f)"
          % (100 * osc, 100 * dump_cpu, osc / dump_cpu if dump_cpu > 0 else float("nan"), receiver,
             100 * receiver_cpu, osc / receiver_cpu if receiver_cpu > 0 else float("nan")))
    return percentile(spread, 95), rate, osc


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--viewer", default=os.path.join(ROOT, "build", "bin", "TarrowindViewerLite"))
    parser.add_argument("--deck-sim", default=os.path.join(ROOT, "build", "bin", "deck-sim"))
    parser.add_argument("--seconds", type=float, default=120.0, help="how long deck 1 plays")
    parser.add_argument("--senders", default="seconds",
                        help="the senders to run, comma-separated, from: %s (default: seconds)"
                             % ", ".join(name for name, _ in SENDERS))
    options = parser.parse_args()
    senders = chosen_senders(options.senders)
    require_built(options.viewer, options.deck_sim)
    if shutil.which("oscdump") is None:
        sys.exit("oscdump is not installed (liblo-tools)")
    in_namespace(__file__)
    harness.VIEWER = options.viewer

    desktop = harness.Desktop()
    try:
        rows = [(name, run(desktop, options.deck_sim, options.seconds, name, args)) for name, args in senders]
        print("per sender, /beat's 95th percentile, datagrams a second, CPU of the OSC output: " + "; ".join(
            "%s %.3f ms, %.1f/s, %.3f %%" % (name, p95 * 1e3, rate, 100 * cpu) for name, (p95, rate, cpu) in rows))
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
