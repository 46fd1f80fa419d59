#!/usr/bin/python3
"""Whole-program CPU of the viewer under Xvfb and Mesa, with baselines measured in the
same run:

  1. frame cost: both decks showing a 1,000-column file, then a 1,000,000-column file, at
     the same play positions: CPU of the drawing threads (the views' render threads and
     Mesa's), ratio 10^6 / 10^3 (target <= 1.2);
  2. whole program: both decks showing a one-hour file (540,000 columns) and deck-state
     datagrams at 60 Hz per deck, against a JUCE window with two OpenGL views that only
     clear, paced the same way (build/bin/gl_baseline), ratio (target <= 1.25);
  2b. the floor under the frame cost: the same baseline window whose views also fill, every
     frame, the band of rows the dense file lights, in one colour with the cheapest shader
     (gl_baseline --fill). Writing that many pixels costs this much however they are drawn;
     added to the 10^3 drawing it bounds the best ratio a full redraw per frame can reach;
  3. idle: the viewer with no data arriving at all (target below 1 % of a core), beside a
     JUCE window with two OpenGL views that draw nothing after their first frame
     (gl_baseline --still): the floor any JUCE window costs here.

It also reports the viewer's resident memory (VmRSS) with both one-hour files loaded.

Usage: bench/viewer_cpu_bench.py [seconds per run, default 10]   (after a build)
TVL_VIEWER and TVL_GL_BASELINE name the programs where they are not in build/bin.
Runs everything on a private Xvfb display; sends only to 127.0.0.1.
"""
import os
import struct
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("TVL_VIEWER", os.path.join(ROOT, "build", "bin", "TarrowindViewerLite"))

import harness  # noqa: E402

BASELINE = os.environ.get("TVL_GL_BASELINE", os.path.join(ROOT, "build", "bin", "gl_baseline"))
CLK = os.sysconf("SC_CLK_TCK")


def cache_file(columns):
    header = struct.pack("<6i", 0, 1, 0, 0, 0, columns)
    samples = bytes((v & 0xff for j in range(columns) for v in (20 + j % 80, -(20 + j % 80))))
    colours = b"CLRS" + struct.pack("<i", columns) + bytes((j * 7) & 0xff for j in range(3 * columns))
    return header + samples + colours


def cpu_of_threads(pid):
    """{thread name: seconds of CPU} for every thread of the process."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        try:
            # nanoseconds on the CPU: the tick counts of stat are too coarse for an idle thread
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                seconds = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            fields = text.rsplit(")", 1)[1].split()
            seconds = (int(fields[11]) + int(fields[12])) / CLK
        result[name] = result.get(name, 0.0) + seconds
    return result


def drawing(cpu):
    # JUCE's render threads and Mesa's llvmpipe workers
    return sum(v for k, v in cpu.items() if "OpenGL" in k or "llvmpipe" in k or k.startswith("Pooled"))


def resident_megabytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def measure(pid, seconds, sender=None):
    time.sleep(2.0)  # start-up and the first uploads are not what is measured
    before = cpu_of_threads(pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = cpu_of_threads(pid)
    elapsed = time.monotonic() - start
    diff = {k: after.get(k, 0.0) - before.get(k, 0.0) for k in after}
    return sum(diff.values()) / elapsed, drawing(diff) / elapsed, diff


class DeckSender:
    """Deck-state datagrams for both decks at 60 Hz each, positions advancing slowly."""

    def __init__(self, port):
        self.port, self.running = port, True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        tick, start, n = 1 / 60, time.monotonic(), 0
        while self.running:
            position = 0.3 + 0.0001 * n
            for deck in (1, 2):
                harness.send_udp(self.port, harness.deck_state(deck, position, beat=1 + (n // 30) % 4))
            n += 1
            time.sleep(max(0.0, start + n * tick - time.monotonic()))

    def stop(self):
        self.running = False
        self.thread.join()


def run_viewer(desktop, columns, seconds):
    titles = ("Deck one %d" % columns, "Deck two %d" % columns)
    data = cache_file(columns)
    files = {"Brindlemoor/cache/" + harness.cache_file_name(t): data for t in titles}
    viewer = harness.Viewer(desktop, settings=harness.settings_json(harness.free_udp_port()), files=files)
    try:
        viewer.wait_for_window()
        uploaded = "Uploaded %d vertices to VBO" % (2 * columns)
        ok = harness.wait_until(lambda: [harness.send_udp(viewer.port, harness.track_info(d + 1, t))
                                         for d, t in enumerate(titles)]
                                and viewer.output().count(uploaded) >= 2, 30, interval=0.2)
        if not ok:
            raise RuntimeError("the viewer did not load the %d-column files: %s" % (columns, viewer.output()))
        sender = DeckSender(viewer.port)
        try:
            total, draw, threads = measure(viewer.proc.pid, seconds)
            return total, draw, threads, resident_megabytes(viewer.proc.pid)
        finally:
            sender.stop()
    finally:
        viewer.stop()


def run_idle_viewer(desktop, seconds):
    viewer = harness.Viewer(desktop, settings=harness.settings_json(harness.free_udp_port()))
    try:
        viewer.wait_for_window()
        time.sleep(3.0)
        return measure(viewer.proc.pid, seconds)
    finally:
        viewer.stop()


def run_baseline(desktop, seconds, *args):
    proc = subprocess.Popen([BASELINE, *args], env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--pid", str(proc.pid)],
                       env=desktop.env, capture_output=True)
        return measure(proc.pid, seconds)
    finally:
        proc.kill()
        proc.wait()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    desktop = harness.Desktop()
    try:
        base_total, base_draw, _ = run_baseline(desktop, seconds)
        _, fill_draw, _ = run_baseline(desktop, seconds, "--fill")
        small_total, small_draw, _, _ = run_viewer(desktop, 1000, seconds)
        large_total, large_draw, _, _ = run_viewer(desktop, 1000000, seconds)
        hour_total, hour_draw, hour_threads, hour_rss = run_viewer(desktop, 540000, seconds)
        floor_total, _, _ = run_baseline(desktop, seconds, "--still")
        idle_total, _, idle_threads = run_idle_viewer(desktop, seconds)
    finally:
        desktop.close()

    print("CPU in %% of one core, %.0f s each, both views paced at 16 ms:" % seconds)
    print("  baseline (two GL views that only clear): total %5.1f %%, drawing %5.1f %%" % (100 * base_total, 100 * base_draw))
    print("  viewer, 1,000 columns:                  total %5.1f %%, drawing %5.1f %%" % (100 * small_total, 100 * small_draw))
    print("  viewer, 1,000,000 columns:              total %5.1f %%, drawing %5.1f %%" % (100 * large_total, 100 * large_draw))
    print("  viewer, 540,000 columns (one hour):     total %5.1f %%, drawing %5.1f %%" % (100 * hour_total, 100 * hour_draw))
    print("  baseline views that also fill the dense band in one colour: drawing %5.1f %%" % (100 * fill_draw))
    print("frame cost ratio, drawing 10^6 / 10^3 columns: %.2f (target <= 1.2)" % (large_draw / small_draw))
    print("  floor of that ratio: (10^3 drawing + what filling the band adds) / 10^3 drawing = %.2f"
          % ((small_draw + fill_draw - base_draw) / small_draw))
    print("whole program ratio, one-hour decks / baseline: %.2f (target <= 1.25)" % (hour_total / base_total))
    print("resident memory with both one-hour files loaded: %.1f MB" % hour_rss)
    print("threads of the one-hour run: " + ", ".join("%s %.1f %%" % (k, 100 * v / seconds)
                                                      for k, v in sorted(hour_threads.items(), key=lambda kv: -kv[1]) if v > 0))
    print("idle, no data at all: viewer %.2f %% (target < 1 %%), a still JUCE window %.2f %%"
          % (100 * idle_total, 100 * floor_total))
    print("threads of the idle run: " + ", ".join("%s %.2f %%" % (k, 100 * v / seconds)
                                                  for k, v in sorted(idle_threads.items(), key=lambda kv: -kv[1]) if v > 0))


if __name__ == "__main__":
    main()
