#!/usr/bin/python3
"""The viewer's resident memory over many track changes, every output on: deck-sim loads a
new track every SECONDS from its 6 tracks (cache files written and sent), 8 overlay WebSocket
clients read, Link is enabled, MIDI clock and beat notes go to a JACK port, OSC goes to a
listener on loopback, beats are predicted. VmRSS and RssAnon are read after a warm-up and
then every CHANGES track changes: a viewer that keeps something per track change grows from
checkpoint to checkpoint, one that does not levels off. The mappings whose resident size grew
most tell the main heap from malloc's other arenas (a new mapping counts whole).

Usage: bench/track_change_memory_bench.py [CHANGES, default 100] [checkpoints, default 4]
         [SECONDS, default 0.4; 0: no track changes, the checkpoints count seconds]
         [warm-up changes, default 20] [waveform columns per second, default 1500]
(after a build). 1500 columns a second (deck-sim's default is 150) gives each track the
vertex array of a longer or more detailed one: what each change costs grows with it. Tracks
of under 2.5 s never enter the set list (5 s on a deck at least).
Restarts itself in a private network namespace (bench/privatenet.py); sends only there.
TVL_VIEWER and TVL_DECK_SIM name the programs where they are not in build/bin; TVL_SETTINGS
(a JSON object) changes settings (to leave an output out); TVL_VIEWER_ENV (a JSON object) adds
to the viewer's environment (MALLOC_MMAP_THRESHOLD_, MALLOC_ARENA_MAX); TVL_VIEWER_PREFIX
(words) starts it through a profiler ("heaptrack -o FILE"), and kills it at the end;
TVL_MALLINFO=1 adds malloc's own figures at each checkpoint (gdb calls mallinfo2() in the viewer).
"""
import json
import os
import socket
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

CLIENTS = 8


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def program_pid(session, program):
    """The process of `program` in `session` (itself, or a profiler's child)."""
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.getsid(int(name)) == session and os.path.realpath("/proc/%s/exe" % name) == program:
                    return int(name)
            except OSError:
                continue
    return session


def mappings(pid):
    """{(start address, name): resident kB} of every mapping (/proc/PID/smaps)."""
    result, key = {}, None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                key = (fields[0].split("-")[0], fields[5] if len(fields) > 5 else "[anon]")
            elif fields[0] == "Rss:":
                result[key] = int(fields[1])
    return result


def heap_kb(pid):
    """(malloc's arenas' bytes from the system, bytes in use, mapped blocks) in kB, through gdb's
    mallinfo2() call (the viewer stops for a moment); None without gdb or libc's symbols."""
    import re
    if os.environ.get("TVL_MALLINFO") != "1":
        return None
    out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "p mallinfo2()"], capture_output=True,
                         text=True, timeout=60).stdout
    values = dict(re.findall(r"(\w+) = (\d+)", out))
    if "arena" not in values:
        return None
    return tuple(int(values[k]) // 1024 for k in ("arena", "uordblks", "hblkhd"))


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class Drain:
    """A UDP socket that reads and drops whatever reaches it (the OSC target)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                self.sock.recv(65536)
                self.count += 1
            except socket.timeout:
                continue
            except OSError:
                return

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


class OverlayReader:
    """A WebSocket client that reads and counts, keeping nothing (the run is long)."""

    def __init__(self, port):
        import websocket
        self.ws = websocket.create_connection("ws://127.0.0.1:%d/ws" % port, timeout=10)
        self.count = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while self.ws.recv():
                self.count += 1
        except Exception:
            pass

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass
        self.thread.join(5)


def main():
    privatenet.in_namespace(__file__, "Link peers find each other by multicast")
    per_checkpoint = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    checkpoints = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    track_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 0.4
    # every track has been loaded on both decks a few times by then
    warm_up = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    columns = sys.argv[5] if len(sys.argv) > 5 else "1500"
    from midiclock import JackServer

    desktop = harness.Desktop()
    sound = harness.SoundServer()
    jack = JackServer()
    drain = Drain()
    udp, http = harness.free_udp_port(), harness.free_tcp_port()
    settings = json.loads(harness.settings_json(udp, predict_beats=True, link_enabled=True))
    settings.update({"midiClock": True, "midiBeatNotes": True, "oscTargets": "127.0.0.1:%d" % drain.port,
                     "overlayEnabled": True, "overlayPort": http, "historyMinSeconds": 5})
    settings.update(json.loads(os.environ.get("TVL_SETTINGS", "{}")))   # to leave one output out
    prefix = os.environ.get("TVL_VIEWER_PREFIX", "").split()
    viewer = harness.Viewer(desktop, settings=json.dumps(settings), sound=sound, prefix=prefix,
                            extra_env=dict({"JACK_DEFAULT_SERVER": jack.name, "JUCE_DISPLAY_SPLASH_SCREEN": "0"},
                                           **json.loads(os.environ.get("TVL_VIEWER_ENV", "{}"))))
    sim = readers = None
    try:
        if prefix:   # the window is the profiler's child's
            if not viewer.find_window("TarrowindViewerLite", 120):
                raise RuntimeError("no window under %s" % prefix)
        else:
            viewer.wait_for_window()
        sim = subprocess.Popen([DECK_SIM, "--port", str(udp), "--track-seconds", str(track_seconds),
                                "--columns-per-second", columns],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               env=dict(sound.env, HOME=viewer.home))   # it writes the cache files there too, as in the demo
        threading.Thread(target=lambda: [None for _ in sim.stdout], daemon=True).start()   # read, not kept
        if settings["overlayEnabled"] and not harness.wait_until(lambda: _reachable(http), 15):
            raise RuntimeError("the overlay did not start: %s" % viewer.output()[-20:])
        readers = [OverlayReader(http) for _ in range(CLIENTS)] if settings["overlayEnabled"] else []
        pid = program_pid(viewer.proc.pid, os.path.realpath(harness.VIEWER))
        # 0: no track changes at all, the checkpoints count seconds (what time alone costs)
        changes_per_second = 1.0 / track_seconds if track_seconds > 0 else 1.0

        def wait_changes(n):
            time.sleep(n / changes_per_second)

        wait_changes(warm_up)
        print("%8s %10s %10s %8s %6s %s" % ("changes", "VmRSS kB", "RssAnon kB", "threads", "fds",
                                           "heap kB: taken, in use, mapped blocks"), flush=True)
        first = first_maps = None
        for k in range(checkpoints + 1):
            if k:
                wait_changes(per_checkpoint)
            rss, anon = status_kb(pid, "VmRSS"), status_kb(pid, "RssAnon")
            first = first or (rss, anon)
            maps = mappings(pid)
            first_maps = first_maps if k else maps
            print("%8d %10d %10d %8d %6d %s" % (k * per_checkpoint, rss, anon, status_kb(pid, "Threads"),
                                                 open_fds(pid), heap_kb(pid) or ""), flush=True)
        grown = sorted(((maps.get(m, 0) - first_maps.get(m, 0), m) for m in set(maps) | set(first_maps)), reverse=True)
        print("mappings that grew most (kB): " + ", ".join("%s %s %+d" % (m[1], m[0], d) for d, m in grown[:6] if d > 0))
        if viewer.proc.poll() is not None:
            raise RuntimeError("the viewer ended: %s" % viewer.output()[-20:])
        total = checkpoints * per_checkpoint
        print("growth over %d track changes: VmRSS %+d kB, RssAnon %+d kB (%.1f kB a change); "
              "osc datagrams %d, overlay messages %d" % (total, rss - first[0], anon - first[1],
                                                         (anon - first[1]) / total, drain.count,
                                                         sum(r.count for r in readers)), flush=True)
        if prefix:
            os.kill(pid, 9)   # the profiler records what is still allocated now
            viewer.proc.wait(120)
    finally:
        for r in readers or []:
            r.close()
        if sim is not None:
            sim.terminate()
            sim.wait()
        viewer.stop()
        drain.close()
        jack.stop()
        sound.close()
        desktop.close()


def _reachable(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


if __name__ == "__main__":
    main()
