"""Ableton Link peers beside the viewer: the project's link-probe (the session's tempo and
beat at any monotonic time) and Ableton's LinkHut (an independent client, on a JACK server
of its own, driven through tmux). Shared by test_link.py and bench/link_phase_bench.py.

Link finds its peers by multicast on every interface: run these only inside the private
network namespace (harness.in_private_network())."""
import bisect
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

from harness import _die_with_parent, stop_process, wait_until

LINK_PROBE = os.environ.get("TVL_LINK_PROBE", "")
LINK_PORT = 20808                     # Link's discovery port


class LinkProbe:
    """link-probe --watch: every change of the session as it sees it, stamped on the
    monotonic clock, so the session's beat at any past time can be told."""

    def __init__(self, program=None, tempo=None):
        argv = [program or LINK_PROBE, "--watch"] + (["--tempo", str(tempo)] if tempo else [])
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1, preexec_fn=_die_with_parent)
        self.lock = threading.Lock()
        self.timelines = []       # (since, tempo, beat then, playing), in the order seen
        self.peer_counts = []     # (monotonic time, peers)
        self.answers = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            fields = line.split()
            if not fields:
                continue
            with self.lock:
                if fields[0] == "timeline" and len(fields) == 5:
                    self.timelines.append((float(fields[1]), float(fields[2]), float(fields[3]), fields[4] == "1"))
                elif fields[0] == "peers" and len(fields) == 2:
                    self.peer_counts.append((time.monotonic(), int(fields[1])))
                else:
                    self.answers.append(fields)

    def peers(self):
        with self.lock:
            return self.peer_counts[-1][1] if self.peer_counts else 0

    def wait_for_peers(self, count, timeout=15):
        return wait_until(lambda: self.peers() >= count, timeout)

    def timeline_at(self, t):
        """The timeline the probe had seen at monotonic time `t` (None before the first)."""
        with self.lock:
            starts = [s for s, _, _, _ in self.timelines]
            k = bisect.bisect_right(starts, t) - 1
            return self.timelines[k] if k >= 0 else None

    def beat_at(self, t):
        """(session beat, tempo) at monotonic time `t`, as the session stood then."""
        timeline = self.timeline_at(t)
        if timeline is None:
            return None, None
        since, tempo, beat, _ = timeline
        return beat + (t - since) * tempo / 60.0, tempo

    def changes_since(self, t):
        with self.lock:
            return [x for x in self.timelines if x[0] >= t]

    def set_tempo(self, bpm, timeout=5):
        """Sets the session's tempo as another peer would; returns when it was set (monotonic)."""
        with self.lock:
            before = len(self.answers)
        self.proc.stdin.write("tempo %f\n" % bpm)
        self.proc.stdin.flush()
        done = wait_until(lambda: self._answer_after(before, "tempo-set"), timeout)
        return float(done[2]) if done else None

    def _answer_after(self, index, kind):
        with self.lock:
            return next((a for a in self.answers[index:] if a[0] == kind), None)

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        stop_process(self.proc)
        self.reader.join(5)
        self.proc.stdout.close()


def phase_errors(probe, true_beats):
    """For each (beat number, true time): (error in beats from the nearest whole session
    beat, whether that whole beat sits where the deck's number belongs in a bar of 4, the
    session's tempo then)."""
    found = []
    for number, t in true_beats:
        beat, tempo = probe.beat_at(t)
        if beat is None:
            found.append((None, False, None))
            continue
        whole = round(beat)
        found.append((beat - whole, whole % 4 == (number - 1) % 4, tempo))
    return found


def link_sockets_of(pid):
    """The UDP sockets process `pid` holds on Link's port, as `ss -uanp` lists them."""
    out = subprocess.run(["ss", "-uanpH"], capture_output=True, text=True, timeout=10).stdout
    return [line for line in out.splitlines() if "pid=%d," % pid in line and ":%d " % LINK_PORT in line + " "]


def udp_sockets_of(pid):
    out = subprocess.run(["ss", "-uanpH"], capture_output=True, text=True, timeout=10).stdout
    return [line for line in out.splitlines() if "pid=%d," % pid in line]


class LinkHut:
    """Ableton's LinkHut on a dummy JACK server, in a detached tmux session on a private tmux
    socket; `screen()` is what it shows."""

    def __init__(self, folder):
        self.name = "tvl-link-%d" % os.getpid()
        self.folder = folder
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_AUDIO_RESERVATION="1",
                        HOME=folder, TMUX_TMPDIR=folder)
        self.env.pop("TMUX", None)
        self.jackd = subprocess.Popen(["jackd", "--no-realtime", "-n", self.name, "-d", "dummy", "-r", "48000",
                                       "-p", "256"], env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self.started = False

    @staticmethod
    def available():
        return all(shutil.which(p) for p in ("jackd", "LinkHut", "tmux", "jack_wait"))

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.name] + list(args), env=self.env, capture_output=True, text=True,
                              timeout=10, check=check)

    def start(self, timeout=15):
        """Waits for JACK, starts LinkHut and enables its Link; False when either fails."""
        if subprocess.run(["jack_wait", "-w", "-t", str(timeout)], env=self.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout + 5).returncode != 0:
            return False
        self.tmux("new-session", "-d", "-s", "hut", "-x", "160", "-y", "20", "LinkHut")
        self.started = True
        if not wait_until(lambda: "enabled" in self.screen(), timeout):
            return False
        self.tmux("send-keys", "-t", "hut", "a")
        return True

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "hut", check=False).stdout

    def status(self):
        """(enabled, peers, quantum, start stop sync, tempo, beats) from the last status row, or None."""
        rows = [r for r in self.screen().splitlines() if re.match(r"^\s*(yes|no)\s*\|", r)]
        if not rows:
            return None
        cells = [c.strip() for c in rows[-1].split("|")]
        try:
            return (cells[0] == "yes", int(cells[1]), float(cells[2]), cells[3], float(cells[4]), cells[5])
        except (IndexError, ValueError):
            return None

    def close(self):
        if self.started:
            self.tmux("kill-server", check=False)
        stop_process(self.jackd)


def make_linkhut_folder():
    return tempfile.mkdtemp(prefix="tvl-linkhut-")
