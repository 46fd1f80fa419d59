"""Timing the metronome: the sound server's output captured through a pipe with the
arrival time of every read, the click onsets in it, and their pairing with beats (sent by
the test, or logged by deck-sim). Shared by test_clicks.py and bench/click_timing_bench.py.

Pure Python (Debian's, no numpy): a minute of 48 kHz audio takes well under a second."""
import array
import os
import signal
import statistics
import subprocess
import threading
import time
import wave

from harness import _die_with_parent

RATE = 48000
DOWNBEAT_CROSSINGS = 44   # zero crossings in 15 ms: 1,760 Hz gives about 53, 1,175 Hz about 35


class Capture:
    """Records a sink's monitor from `parec --raw` through a pipe. Each read is noted with
    its arrival on the monotonic clock, so the recording's frames can be put on that clock
    (`timeline`)."""

    def __init__(self, sound, sink="testsink", rate=RATE):
        self.rate = rate
        self.data = bytearray()
        self.reads = []          # (arrival, whole frames in hand after it)
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=%d" % rate, "--channels=2",
             "--latency-msec=10"],
            env=sound.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            arrived = time.monotonic()
            if not chunk:
                return
            with self.lock:
                self.data += chunk
                self.reads.append((arrived, len(self.data) // 4))

    def frames(self):
        with self.lock:
            return len(self.data) // 4

    def wait_for_seconds(self, seconds, timeout=15):
        """Waits until `seconds` of sound have been captured in all."""
        from harness import wait_until
        return wait_until(lambda: self.frames() >= seconds * self.rate, timeout)

    def wait_until_covers(self, when, timeout=15):
        """Waits until the capture holds the sound of monotonic time `when`."""
        from harness import wait_until
        return wait_until(lambda: self.reads and self.timeline()(self.frames()) >= when, timeout)

    def timeline(self, stretch=2.0):
        """frame -> monotonic time. A read that brought frames up to n arrived no earlier than
        frame n, so t - n / rate bounds frame 0's time from above for every read; the reads
        that came soonest give the tightest bound (a late reader only adds). While a stream
        plays, the monitor was seen to bring some 70 ppm more frames than the clock allows
        (4 ms a minute; none while idle): so the bound is a line, fitted through each
        stretch's least value and lowered until none lies below it."""
        with self.lock:
            reads = list(self.reads)
        lowest = {}
        for t, n in reads:
            k = int((t - reads[0][0]) / stretch)
            if k not in lowest or t - n / self.rate < lowest[k][1]:
                lowest[k] = (n, t - n / self.rate)
        points = sorted(lowest.values())
        slope = 0.0
        if len(points) >= 3:
            mean_n = statistics.fmean(n for n, _ in points)
            mean_v = statistics.fmean(v for _, v in points)
            spread = sum((n - mean_n) ** 2 for n, _ in points)
            if spread > 0:
                slope = sum((n - mean_n) * (v - mean_v) for n, v in points) / spread
        origin = min(v - slope * n for n, v in points)
        return lambda frame: origin + slope * frame + frame / self.rate

    def left(self):
        with self.lock:
            whole = bytes(self.data[:len(self.data) // 4 * 4])
        return array.array("h", whole)[0::2]

    def save_wav(self, path):
        """The left channel (both carry the same click), half the size of both."""
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(self.rate)
            w.writeframes(self.left().tobytes())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.thread.join(10)
        self.proc.stdout.close()


def find_clicks(samples, rate=RATE, level=2000, rise=2.5):
    """[(frame, is_downbeat)] for every click start. Silence on a null sink is exact zero and
    a click rises to its peak within half a millisecond, so a start is a 1 ms window at
    `level` or above and `rise` times louder than the window two before; it starts at the
    first sample above what sounded before. A click started again over the tail of the last
    one (a doubled click) makes the same jump, so it counts twice."""
    w = rate // 1000
    peaks = []
    for start in range(0, len(samples) - w + 1, w):
        seg = samples[start:start + w]
        peaks.append(max(max(seg), -min(seg)))
    found, last = [], -10
    for k in range(2, len(peaks)):
        if peaks[k] < level or peaks[k] <= rise * peaks[k - 2] or k - last <= 3:
            continue
        floor = max(64, 2 * peaks[k - 3]) if k >= 3 else 64
        frame = next((i for i in range((k - 2) * w, (k + 1) * w) if abs(samples[i]) > floor), k * w)
        window = samples[frame:frame + int(0.015 * rate)]
        crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
        found.append((frame, crossings > DOWNBEAT_CROSSINGS))
        last = k
    return found


def click_times(capture):
    """[(monotonic time, is_downbeat)] of the clicks captured so far."""
    time_of = capture.timeline()
    return [(time_of(frame), down) for frame, down in find_clicks(capture.left(), capture.rate)]


def playback_buffer_seconds(sound):
    """The buffer PulseAudio set up for the latest playback stream ("Requested tlength=" in a
    log at level info), or None: a click leaves the viewer about this long before it sounds."""
    import re
    with open(sound.log_path, errors="replace") as f:
        found = re.findall(r"Requested tlength=([0-9.]+) ms", f.read())
    return float(found[-1]) / 1000 if found else None


LIVE_BUTTON = (830, 130)        # deck 1's, window-relative
DECK1_PANEL = (785, 75)         # a pixel of deck 1's mini deck, green while it is selected
HIGHLIGHTED = 0xff1c7f2d


def select_deck_1(desktop, viewer, attempts=3):
    """Clicks deck 1's "Live" button; True once its mini deck shows it selected."""
    for _ in range(attempts):
        try:
            viewer.click(*LIVE_BUTTON)
        except subprocess.CalledProcessError:
            # JUCE replaced the window since it was found (seen on a loaded machine)
            viewer.wait_for_window()
            continue
        x, y = viewer.client_geometry()[:2]
        shot = desktop.screenshot_when(lambda s: s.pixel(x + DECK1_PANEL[0], y + DECK1_PANEL[1]) == HIGHLIGHTED)
        if shot.pixel(x + DECK1_PANEL[0], y + DECK1_PANEL[1]) == HIGHLIGHTED:
            return True
    return False


# Senders that follow the protocol each in their own way, as deck-sim options: the unit of
# Position (or none), no BPM field, datagrams faster and later. Every output of the beat clock
# is judged on each.
SENDERS = [
    ("seconds", ["--position-unit", "s", "--jitter-ms", "2"]),
    ("milliseconds", ["--position-unit", "ms", "--jitter-ms", "2"]),
    ("samples", ["--position-unit", "samples", "--jitter-ms", "2"]),
    ("no Position", ["--position-unit", "none", "--jitter-ms", "2"]),
    ("no BPM", ["--no-bpm", "--jitter-ms", "2"]),
    ("60 Hz 4 ms late", ["--rate", "60", "--jitter-ms", "4"]),
]


def senders():
    """The table, or the rows named in TVL_SENDERS (comma-separated), to look at one closely."""
    wanted = [w.strip() for w in os.environ.get("TVL_SENDERS", "").split(",") if w.strip()]
    return [row for row in SENDERS if not wanted or row[0] in wanted]


# The beats alone (no BPM field) narrow the grid by about a datagram interval over the beats
# seen: some 4 ms at the 8th beat at 30 Hz, 2 ms by the 24th. Judged from then on.
def chosen_senders(text):
    """The rows of SENDERS a benchmark's --senders names (comma-separated), in that order;
    the program ends saying which there are when a name is none of them."""
    import sys
    table = dict(SENDERS)
    names = [name.strip() for name in text.split(",") if name.strip()]
    if not names or any(name not in table for name in names):
        sys.exit("--senders takes: %s" % ", ".join(table))
    return [(name, table[name]) for name in names]


def require_built(*programs):
    import sys
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built" % program)


def judged_from(sender, lock_beats):
    return 3 * lock_beats if sender == "no BPM" else lock_beats


class DeckOneOutput:
    """For suites that judge an output of the viewer on deck 1's beats (a ViewerTestCase
    mixin): a viewer with deck 1 selected, and deck-sim playing at 30 Hz without cache files."""
    deck_sim_program = os.environ.get("TVL_DECK_SIM", "")

    def viewer_environment(self):
        return None

    def start_viewer(self, settings, select=True):
        from harness import Viewer
        viewer = Viewer(self.desktop, settings=settings, extra_env=self.viewer_environment())
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        if select:
            self.assertTrue(select_deck_1(self.desktop, viewer), "deck 1 not selected")
        return viewer

    def each_sender_row(self, rows, run_once, shown):
        """`run_once(name, args)` for each sender row in `rows` (every row with TVL_SENDERS
        set), in a subtest of its own. A row that fails runs once more: a stall of the shared
        machine can cross a bound once, a fault of the output fails both runs. Each run's
        line and the last `shown` figures go to `self.figures` and standard error."""
        import sys
        for name, args in senders():
            if name not in rows and not os.environ.get("TVL_SENDERS"):
                continue
            with self.subTest(sender=name):
                for attempt in (1, 2):
                    self.figures.append("sender: %s (%s), run %d" % (name, " ".join(args), attempt))
                    try:
                        run_once(name, args)
                        break
                    except AssertionError as problem:
                        self.figures.append("run %d failed: %s" % (attempt, problem))
                        if attempt == 2:
                            raise
                print("\n".join(f for f in self.figures[-shown:] if not f.startswith("  per beat")), file=sys.stderr)

    def start_deck_sim(self, viewer, *args):
        import shutil
        import tempfile
        folder = tempfile.mkdtemp(prefix="tvl-e2e-deck-sim-")
        self.addCleanup(shutil.rmtree, folder, True)
        sim = DeckSim(self.deck_sim_program, viewer.port,
                      ["--rate", "30", "--track-seconds", "0", "--no-cache-files", *args], folder)
        self.addCleanup(sim.stop)
        return sim


class DeckSim:
    """deck-sim sending to `port` on 127.0.0.1 with a beat log, in a folder of its own
    (or `home`, to write its cache files where a viewer reads them)."""

    def __init__(self, program, port, args, folder, home=None):
        self.log = os.path.join(folder, "beats.log")
        self.datagram_log = os.path.join(folder, "datagrams.log")   # for bench/beat_clock_replay
        self.launched = time.monotonic()
        from harness import free_udp_port
        self.proc = subprocess.Popen([program, "--port", str(port), "--request-port", str(free_udp_port()),
                                      "--beat-log", self.log, "--datagram-log", self.datagram_log, *args],
                                     env=dict(os.environ, HOME=home or folder), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)

    def beats(self, deck=1):
        return read_beat_log(self.log, deck) if os.path.exists(self.log) else []

    def wait_for_beats(self, count, timeout, deck=1):
        from harness import wait_until
        return wait_until(lambda: len(self.beats(deck)) >= count, timeout, interval=0.1)

    def stop(self):
        from harness import stop_process
        stop_process(self.proc)


def read_beat_log(path, deck=1):
    """[(beat number, true time in seconds on the monotonic clock)] of one deck in deck-sim's log."""
    with open(path) as f:
        lines = [line.split() for line in f if line.strip()]
    return [(int(b), int(ns) / 1e9) for d, b, ns in lines if int(d) == deck]


def pair_with_beats(clicks, beats, period):
    """For each beat, the clicks within half a period of where its click is expected: the
    beat's time plus the median offset of all clicks from their nearest beat. Returns
    (per-beat list of (click time, is_downbeat)), clicks that belong to no beat)."""
    if not beats:
        return [], list(clicks)
    times = [t for _, t in beats]

    def nearest(c):
        return min(times, key=lambda b: abs(c - b))
    near = [c for c, _ in clicks if abs(c - nearest(c)) < period / 2]
    shift = statistics.median([c - nearest(c) for c in near]) if near else 0.0
    paired, stray = [[] for _ in beats], []
    for click in clicks:
        k = min(range(len(times)), key=lambda i: abs(click[0] - times[i] - shift))
        if abs(click[0] - times[k] - shift) < period / 2:
            paired[k].append(click)
        else:
            stray.append(click)
    return paired, stray


def percentile(values, p):
    """Linear interpolation between closest ranks, p in 0..100."""
    s = sorted(values)
    if not s:
        return float("nan")
    x = (len(s) - 1) * p / 100
    i = int(x)
    return s[i] if i + 1 >= len(s) else s[i] + (s[i + 1] - s[i]) * (x - i)


def spread_5_95(values):
    return percentile(values, 95) - percentile(values, 5)


class BeatSender:
    """Deck 1's state 30 times a second with its beat number advancing every `beat_seconds`,
    as a controlling application sends it. Each beat change is noted with the monotonic time
    just before and just after its datagram left: a sender pre-empted in between (a loaded
    machine) shows a wide bracket, and that beat's delay is not trusted."""

    def __init__(self, port, beat_seconds=0.5, rate=30):
        import socket
        self.port, self.beat_seconds, self.tick = port, beat_seconds, 1 / rate
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def run(self, count, first_beat=1):
        """Sends `count` beats; returns [(beat number, sent after, sent before)] of each change."""
        from harness import deck_state
        changes = []
        start = time.monotonic() + 0.05
        n = 0
        try:
            while True:
                index = int((time.monotonic() - start) / self.beat_seconds)
                if index >= count:
                    return changes
                beat = (first_beat - 1 + index) % 4 + 1
                datagram = deck_state(1, 0.25 + 0.0001 * n, beat=beat)
                before = time.monotonic()
                self.sock.sendto(datagram, ("127.0.0.1", self.port))
                after = time.monotonic()
                if index >= len(changes):
                    changes.append((beat, before, after))
                n += 1
                time.sleep(max(0.0, start + n * self.tick - time.monotonic()))
        finally:
            self.sock.close()
