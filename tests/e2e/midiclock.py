"""A JACK server of a test's own and a MIDI client that time-stamps what the viewer's port
sends (tools/midi-stamp), with the figures the MIDI tests and bench/midi_clock_bench.py take
from them."""
import os
import shutil
import statistics
import subprocess
import threading
import time

from clicktiming import percentile
from harness import stop_process

MIDI_STAMP = os.environ.get("TVL_MIDI_STAMP", "")
VIEWER_PORT = "TarrowindViewerLite:midi_out"
CLOCK, START, STOP = 0xf8, 0xfa, 0xfc
PULSES = 24


def _die_with_parent():
    import ctypes
    import signal
    ctypes.CDLL("libc.so.6").prctl(1, signal.SIGTERM)   # PR_SET_PDEATHSIG


class JackServer:
    """`jackd -d dummy` under a name of its own, paced at 48 kHz in periods of 256 frames."""

    def __init__(self, name=None, rate=48000, period=256, log=None):
        if shutil.which("jackd") is None:
            raise RuntimeError("jackd is not installed")
        self.name = name or "tvl-%d-%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_AUDIO_RESERVATION="1")
        self.rate = rate
        # real time where allowed, as a user's server runs: a cycle a client misses loses its MIDI
        self.log = open(log, "w") if log else subprocess.DEVNULL
        self.proc = subprocess.Popen(["jackd", "-n", self.name, "-d", "dummy", "-r", str(rate), "-p", str(period)],
                                     env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                     preexec_fn=_die_with_parent)
        if subprocess.run(["jack_wait", "-w", "-t", "10"], env=self.env, capture_output=True).returncode != 0:
            self.stop()
            raise RuntimeError("jackd did not start")

    def ports(self):
        out = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10).stdout
        return [line.strip() for line in out.splitlines() if line.strip()]

    def stop(self):
        stop_process(self.proc)
        if self.log is not subprocess.DEVNULL:
            self.log.close()


class MidiStamp:
    """tools/midi-stamp on `server`, connected to the viewer's port whenever it is there."""

    def __init__(self, server, source=VIEWER_PORT, name="midi-stamp"):
        self.proc = subprocess.Popen([MIDI_STAMP, "--connect", source, "--name", name], env=server.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     preexec_fn=_die_with_parent)
        self.lines = []
        self.connections = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line)

    def _read_errors(self):
        for line in self.proc.stderr:
            if line.strip() == "connected":
                with self.lock:
                    self.connections += 1

    def messages(self):
        """[(time on the monotonic clock, [bytes])] so far."""
        with self.lock:
            lines = list(self.lines)
        out = []
        for line in lines:
            fields = line.split()
            if len(fields) >= 2 and fields[1] != "xrun":
                out.append((float(fields[0]), [int(b, 16) for b in fields[1:]]))
        return out

    def xruns(self):
        """Times JACK reported an xrun to the client: a cycle's messages may be lost there."""
        with self.lock:
            lines = list(self.lines)
        return [float(line.split()[0]) for line in lines if line.split()[1:2] == ["xrun"]]

    def stop(self):
        stop_process(self.proc)
        time.sleep(0.1)   # the readers take what is left
        for stream in (self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


def times_of(messages, status):
    return [t for t, b in messages if b and b[0] == status]


def beat_pulses(messages, start, xruns=(), excused=None):
    """Every 24th clock pulse from the first after `start`: where a receiver's beats fall. A
    gap of whole pulses next to an xrun the receiver was told of counts the pulses lost
    there (JACK dropped a cycle; no fault of the sender's clock); `excused` collects them."""
    pulses = [t for t in times_of(messages, CLOCK) if t > start]
    beats, count = [], 0
    # the pulses right after Start may be lost too: Start goes just before a beat's first pulse
    if len(pulses) > 2:
        nominal = statistics.median(b - a for a, b in zip(pulses[:25], pulses[1:26]))
        steps = round((pulses[0] - start) / nominal) if nominal > 0 else 0
        if steps >= 1 and any(start - 0.05 < x < pulses[0] + 0.05 for x in xruns):
            if excused is not None:
                excused.append((start, steps))
            count += steps
    for i, t in enumerate(pulses):
        if i > 0:
            d = t - pulses[i - 1]
            nominal = statistics.median(b - a for a, b in zip(pulses[max(0, i - 25):i], pulses[max(1, i - 24):i + 1]))
            steps = round(d / nominal) if nominal > 0 else 1
            # a pulse only late (a short interval follows it) is no loss
            follows_normally = i + 1 >= len(pulses) or pulses[i + 1] - t > 0.75 * nominal
            if steps > 1 and follows_normally and any(pulses[i - 1] - 0.05 < x < t + 0.05 for x in xruns):
                if excused is not None:
                    excused.append((pulses[i - 1], steps - 1))
                count += steps - 1
            count += 1
        if count % PULSES == 0:
            beats.append(t)
    return beats, pulses


def out_of_order(pulses, xruns=()):
    """Indexes of pulses not after the one before, but for pulses at one time next to an xrun
    (two overdue pulses written at one frame after JACK dropped a cycle)."""
    return [i for i in range(1, len(pulses)) if pulses[i] < pulses[i - 1]
            or (pulses[i] == pulses[i - 1] and not any(pulses[i] - 0.05 < x < pulses[i] + 0.05 for x in xruns))]


def nearest(times, t):
    return min(range(len(times)), key=lambda i: abs(times[i] - t))


def clock_figures(messages, true_beats, judged, follow, change, xruns=()):
    """Figures of the clock against deck-sim's true beats [(number, time)], beats `judged`
    (a range of indexes) but the `follow` after the tempo change at index `change`."""
    starts = times_of(messages, START)
    if not starts:
        return {"error": "no Start"}
    times = [t for _, t in true_beats]
    excused = []
    beats, pulses = beat_pulses(messages, starts[0], xruns, excused)
    if not beats:
        return {"error": "no pulse after Start"}
    lost_at_start = sum(n for t, n in excused if t == starts[0])
    first = nearest(times, beats[0])
    errors = {}
    for k, t in enumerate(beats):
        i = first + k
        if i < len(times) and i in judged and not (change <= i < change + follow):
            errors[i] = t - times[i]
    offs = list(errors.values())
    constant = statistics.median(offs) if offs else float("nan")
    spread = [abs(e - constant) for e in offs]

    def tempo_before(index, count=8):
        """The clock's tempo in the `count` beats before true beat `index`: the median of its
        beats' own (a phase correction stretches one beat, and is no change of tempo)."""
        j = index - first
        if j < count or j >= len(beats):
            return float("nan")
        return statistics.median(60 / (beats[k + 1] - beats[k]) for k in range(j - count, j))

    return {
        "start": starts[0],
        "first_beat_number": true_beats[first][0],
        # from Start to the beat's first pulse, or where it was due when JACK dropped it
        "start_to_pulse": beats[0] - starts[0] if not lost_at_start else float("nan"),
        "lost_at_start": lost_at_start,
        "errors": errors,
        "constant": constant,
        "median": statistics.median(spread) if spread else float("nan"),
        "p95": percentile(spread, 95),
        "max": max(spread) if spread else float("nan"),
        "tempo_before_change": tempo_before(change),
        "tempo_at_end": tempo_before(max(judged)),
        "pulses": pulses,
        "lost_in_xruns": excused,
        "beats": beats,
    }


def save_messages(messages, path):
    with open(path, "w") as f:
        for t, b in messages:
            f.write("%.6f %s\n" % (t, " ".join("%02x" % x for x in b)))


def jitter(pulses, beats=None, skip=()):
    """Pulse-to-pulse jitter: each pulse's distance from a straight line through its beat's
    pulses and the next beat's first (a steady tempo), beats cut at `beats` (every 24th pulse
    from the first where not given). Beats with a time of `skip` in them (xruns) are left out.
    Returns the distances in seconds."""
    if beats is not None:
        beat_set = set(beats)
        starts = [i for i, p in enumerate(pulses) if p in beat_set]
    else:
        starts = range(0, len(pulses), PULSES)
    out = []
    for k in starts:
        chunk = pulses[k:k + PULSES + 1]
        if len(chunk) < PULSES + 1 or any(chunk[0] - 0.05 < x < chunk[-1] + 0.05 for x in skip):
            continue
        n = len(chunk)
        xs = range(n)
        mx, my = (n - 1) / 2, sum(chunk) / n
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, chunk)) / sum((x - mx) ** 2 for x in xs)
        out.extend(abs(y - (my + slope * (x - mx))) for x, y in zip(xs, chunk))
    return out
