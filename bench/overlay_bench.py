#!/usr/bin/python3
"""The now-playing overlay's cost and delay, under Xvfb, with baselines measured in the same run:

  1. delay: from a track-info datagram to the WebSocket state message that carries its
     title, over 100 track changes 150 ms apart while deck 1 plays (deck-state datagrams at
     50 Hz): median, 95th percentile and largest. Sent times are taken just before each
     datagram goes; received times when the client's reader thread has the message.
  2. CPU: the whole viewer's CPU while deck-sim plays its demo (both decks, a new track
     every 10 s, cache files sent) for SECONDS, three ways: the overlay off; on with no
     client; on with 64 WebSocket clients reading (target: 64 clients within 0.5 % of one
     core of none). The clients run in this script; their CPU is not counted.
  3. idle: the overlay on with one client and nothing sent for SECONDS: the "overlay"
     thread's CPU and its wake-ups a second (voluntary context switches).

Usage: bench/overlay_bench.py [seconds per CPU run, default 20]   (after a build)
Restarts itself in a private network namespace (bench/privatenet.py); sends only there.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
os.environ.setdefault("TVL_VIEWER", os.path.join(ROOT, "build", "bin", "TarrowindViewerLite"))
DECK_SIM = os.environ.get("TVL_DECK_SIM", os.path.join(ROOT, "build", "bin", "deck-sim"))

import harness  # noqa: E402
import privatenet  # noqa: E402
from overlayclient import Socket  # noqa: E402

CLIENTS = 64
CHANGES = 100
CLK = os.sysconf("SC_CLK_TCK")


def settings(udp_port, http_port, enabled):
    s = json.loads(harness.settings_json(udp_port))
    s.update({"overlayEnabled": enabled, "overlayPort": http_port})
    return json.dumps(s)


def process_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK   # utime + stime


def overlay_thread_seconds(pid, groups=None):
    """CPU of the overlay's own threads: its thread ("overlay", which writes to the
    WebSocket clients too) and civetweb's ("civetweb-*"), from schedstat (nanoseconds on the CPU);
    `groups` gets them by name less any number."""
    total = 0.0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            if not (name.startswith("overlay") or name.startswith("civetweb")):
                continue
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                seconds = int(f.read().split()[0]) / 1e9
            total += seconds
            if groups is not None:
                group = name.rstrip("0123456789-")
                groups[group] = groups.get(group, 0.0) + seconds
        except OSError:
            continue
    return total


def overlay_thread_idle(pid):
    """The "overlay" thread's seconds on the CPU and its voluntary context switches."""
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                if f.read().strip() != "overlay":
                    continue
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                seconds = int(f.read().split()[0]) / 1e9
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                switches = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
            return seconds, switches
        except OSError:
            continue
    raise RuntimeError("no overlay thread")


def idle_run(desktop, seconds):
    udp, http = harness.free_udp_port(), harness.free_tcp_port()
    viewer = harness.Viewer(desktop, settings=settings(udp, http, True))
    reader = None
    try:
        viewer.wait_for_window()
        harness.wait_until(lambda: _reachable(http), 15)
        reader = Socket(http)
        time.sleep(2.0)
        pid = viewer.proc.pid
        (cpu_before, switches_before), start = overlay_thread_idle(pid), time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - start
        cpu_after, switches_after = overlay_thread_idle(pid)
        return (cpu_after - cpu_before) / elapsed, (switches_after - switches_before) / elapsed
    finally:
        if reader is not None:
            reader.close()
        viewer.stop()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def delay_run(desktop):
    udp, http = harness.free_udp_port(), harness.free_tcp_port()
    viewer = harness.Viewer(desktop, settings=settings(udp, http, True))
    running = [True]
    try:
        viewer.wait_for_window()
        harness.wait_until(lambda: _reachable(http), 15)

        def play():
            start, n = time.monotonic(), 0
            while running[0]:
                t = time.monotonic() - start
                harness.send_udp(udp, harness.deck_state(1, t / 240.0, beat=int(t * 2) % 4 + 1))
                n += 1
                time.sleep(max(0.0, start + n * 0.02 - time.monotonic()))

        player = threading.Thread(target=play, daemon=True)
        player.start()
        reader = Socket(http)
        time.sleep(2.0)
        sent = {}
        for n in range(CHANGES):
            title = "Bench track %d" % n
            data = harness.track_info(1, title, "Bench artist")
            sent[title] = time.monotonic()
            harness.send_udp(udp, data)
            time.sleep(0.15)
        time.sleep(1.0)
        seen = {}
        for t, message in reader.of_type("state"):
            for deck in message["decks"]:
                seen.setdefault(deck["title"], t)
        delays = [(seen[t] - s) * 1000 for t, s in sent.items() if t in seen]
        reader.close()
        return delays, len(sent)
    finally:
        running[0] = False
        viewer.stop()


def _reachable(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def cpu_run(desktop, seconds, enabled, clients):
    udp, http = harness.free_udp_port(), harness.free_tcp_port()
    viewer = harness.Viewer(desktop, settings=settings(udp, http, enabled))
    sim = None
    readers = []
    try:
        viewer.wait_for_window()
        sim = subprocess.Popen([DECK_SIM, "--port", str(udp), "--track-seconds", "10"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if enabled:
            harness.wait_until(lambda: _reachable(http), 15)
        readers = [Socket(http) for _ in range(clients)]
        time.sleep(3.0)   # start-up, the first files and the clients' first states
        pid = viewer.proc.pid
        groups_before, groups_after = {}, {}
        before, own_before, start = process_cpu_seconds(pid), overlay_thread_seconds(pid, groups_before), time.monotonic()
        counts = sum(len(r.messages) for r in readers)
        time.sleep(seconds)
        elapsed = time.monotonic() - start
        cpu = (process_cpu_seconds(pid) - before) / elapsed
        own = (overlay_thread_seconds(pid, groups_after) - own_before) / elapsed
        print("  overlay %s, %d clients: %s" % ("on" if enabled else "off", clients, ", ".join(
            "%s %.2f %%" % (k, 100 * (v - groups_before.get(k, 0.0)) / elapsed) for k, v in sorted(groups_after.items()))))
        per_client = (sum(len(r.messages) for r in readers) - counts) / seconds / clients if clients else 0.0
        return cpu, own, per_client
    finally:
        for r in readers:
            r.close()
        if sim is not None:
            sim.terminate()
            sim.wait(10)
        viewer.stop()


def main():
    privatenet.in_namespace(__file__)
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    desktop = harness.Desktop()
    try:
        delays, sent = delay_run(desktop)
        off, _, _ = cpu_run(desktop, seconds, False, 0)
        none, none_own, _ = cpu_run(desktop, seconds, True, 0)
        many, many_own, rate = cpu_run(desktop, seconds, True, CLIENTS)
        idle_cpu, idle_wakes = idle_run(desktop, seconds)
    finally:
        desktop.close()

    print("track-info datagram to WebSocket state: %d of %d seen; median %.2f ms, 95th %.2f ms, largest %.2f ms"
          % (len(delays), sent, statistics.median(delays), percentile(delays, 95), max(delays)))
    print("viewer CPU during deck-sim's demo, %.0f s each, in %% of one core:" % seconds)
    print("  overlay off:              whole viewer %5.2f %%" % (100 * off))
    print("  overlay on, no client:    whole viewer %5.2f %%, the overlay's threads %5.2f %%" % (100 * none, 100 * none_own))
    print("  overlay on, %d clients:   whole viewer %5.2f %%, the overlay's threads %5.2f %% (%.1f messages a second each)"
          % (CLIENTS, 100 * many, 100 * many_own, rate))
    print("64 clients against none: the overlay's threads %+.2f %% of a core (target within +0.5 %%); whole viewer %+.2f %%"
          " (deck-sim's demo varies from run to run by more than that)" % (100 * (many_own - none_own), 100 * (many - none)))
    print("idle (one client, nothing sent), %.0f s: the overlay thread %.3f %% of one core, %.1f wake-ups a second"
          % (seconds, 100 * idle_cpu, idle_wakes))


if __name__ == "__main__":
    main()
