"""OSC receivers of the tests' own: a UDP listener that stamps each datagram in the kernel at
receipt (SO_TIMESTAMPNS) and decodes it as an OSC 1.0 message, and liblo's `oscdump` as an
independent client, with the figures the OSC tests and bench/osc_bench.py take from them."""
import shlex
import socket
import statistics
import struct
import subprocess
import threading
import time

from clicktiming import percentile
from harness import _die_with_parent, stop_process

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
SCM_TIMESTAMPNS = SO_TIMESTAMPNS


def _string(data, at):
    end = data.index(b"\0", at)
    return data[at:end], (end + 4) & ~3


def decode(data):
    """(address, type tags, [arguments]) of one OSC message, or None where it is no message
    of the types the viewer sends (int32, float32, string)."""
    try:
        address, at = _string(data, 0)
        tags, at = _string(data, at)
        if not address.startswith(b"/") or not tags.startswith(b","):
            return None
        args = []
        for t in tags[1:].decode():
            if t == "i":
                args.append(struct.unpack(">i", data[at:at + 4])[0])
                at += 4
            elif t == "f":
                args.append(struct.unpack(">f", data[at:at + 4])[0])
                at += 4
            elif t == "s":
                raw, at = _string(data, at)
                args.append(raw.decode("utf-8"))
            else:
                return None
        if at != len(data):
            return None
        return address.decode(), tags[1:].decode(), args
    except (ValueError, IndexError, struct.error, UnicodeDecodeError):
        return None


class OscListener:
    """A UDP socket on 127.0.0.1 at a port of its own; every datagram with its receipt time on
    the monotonic clock (the kernel's stamp, moved from the real-time clock by the two clocks'
    difference read at each receipt)."""

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.received = []   # (monotonic seconds, raw bytes)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            except OSError:
                return
            shift = time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_MONOTONIC)
            stamp = None
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == SCM_TIMESTAMPNS and len(value) >= 16:
                    seconds, nanos = struct.unpack("qq", value[:16])
                    stamp = seconds + nanos / 1e9 - shift
            if stamp is None:
                stamp = time.monotonic()
            with self.lock:
                self.received.append((stamp, data))

    def datagrams(self):
        with self.lock:
            return list(self.received)

    def messages(self):
        """[(time, address, type tags, arguments)]; datagrams that are no message as (time, None, None, raw)."""
        out = []
        for t, data in self.datagrams():
            m = decode(data)
            out.append((t,) + m if m else (t, None, None, data))
        return out

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()


class OscDump:
    """`oscdump -L PORT` (Debian's liblo-tools): one line per message, `<address> <types> <args>`
    after a time tag, or without one where the message carried none."""

    def __init__(self, port):
        self.port = port
        self.proc = subprocess.Popen(["oscdump", "-L", str(port)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, errors="replace", preexec_fn=_die_with_parent)
        self.lock = threading.Lock()
        self.lines = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def messages(self):
        """[(address, type tags, [argument texts])] as oscdump printed them."""
        out = []
        with self.lock:
            lines = list(self.lines)
        for line in lines:
            # a leading time tag ("xxxxxxxx.xxxxxxxx") where oscdump prints one
            start = line.find(" /") + 1 if not line.startswith("/") else 0
            fields = line[start:].split(" ", 2)
            if len(fields) < 2:
                continue
            try:
                args = shlex.split(fields[2]) if len(fields) > 2 else []   # strings come in double quotes
            except ValueError:
                args = fields[2].split(" ")
            out.append((fields[0], fields[1], args))
        return out

    def stop(self):
        stop_process(self.proc)
        self.thread.join(2)
        self.proc.stdout.close()


def nearest(times, t):
    lo, hi = 0, len(times)
    while lo < hi:
        mid = (lo + hi) // 2
        if times[mid] < t:
            lo = mid + 1
        else:
            hi = mid
    best = lo if lo < len(times) else len(times) - 1
    if best > 0 and abs(times[best - 1] - t) <= abs(times[best] - t):
        best -= 1
    return best


def beat_figures(beats, true_beats, first):
    """`beats` [(time, beat number)] against deck-sim's true beats [(number, time)], from true
    beat `first` on: each true beat's nearest message, the constant (median), the spread about
    it (median, 95th percentile, max), beats with no message, with two, with a wrong number."""
    times = [t for _, t in true_beats]
    if not beats or not times:
        return {"error": "no beats"}
    per_beat = {}
    for t, number in beats:
        k = nearest(times, t)
        per_beat.setdefault(k, []).append((t, number))
    judged = range(first, len(times))
    errors = {k: per_beat[k][0][0] - times[k] for k in judged if k in per_beat}
    offs = list(errors.values())
    constant = statistics.median(offs) if offs else float("nan")
    spread = [abs(e - constant) for e in offs]
    return {
        "errors": errors,
        "constant": constant,
        "median": statistics.median(spread) if spread else float("nan"),
        "p95": percentile(spread, 95) if spread else float("nan"),
        "max": max(spread) if spread else float("nan"),
        "missing": [k for k in judged if k not in per_beat],
        "doubled": [k for k in judged if len(per_beat.get(k, [])) > 1],
        "wrong_number": [k for k in judged if k in per_beat and per_beat[k][0][1] != true_beats[k][0]],
    }
