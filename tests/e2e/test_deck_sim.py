"""deck-sim alone, as the tests that time the viewer against it use it: the beat log, the
deck-state datagrams it must agree with, and the send rate. Nothing here needs a display."""
import math
import os
import socket
import statistics
import subprocess
import tempfile
import threading
import time
import unittest

from harness import _die_with_parent, free_udp_port, wait_until

DECK_SIM = os.environ.get("TVL_DECK_SIM", "")


class DeckStates:
    """Every deck-state datagram reaching a port: (deck, state, receive time on the monotonic
    clock)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.05)
        self.port = self.sock.getsockname()[1]
        self.received = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import msgpack
        while self.running:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            now = time.monotonic_ns()
            if data[:1] == b"\x01":
                state = msgpack.unpackb(data[1:])
                self.received.append((state["Deck"], state, now))

    def of_deck(self, deck):
        return [r for r in list(self.received) if r[0] == deck]

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def read_beat_log(path):
    with open(path) as f:
        return [tuple(int(field) for field in line.split()) for line in f]


@unittest.skipUnless(DECK_SIM and os.access(DECK_SIM, os.X_OK), "TVL_DECK_SIM does not name the built deck-sim")
class DeckSim(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tvl-decksim-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.folder]))
        self.states = DeckStates()
        self.addCleanup(self.states.close)

    def start(self, *args):
        proc = subprocess.Popen([DECK_SIM, "--port", str(self.states.port), "--request-port", str(free_udp_port()),
                                 "--no-cache-files", *args],
                                env=dict(os.environ, HOME=self.folder), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, preexec_fn=_die_with_parent)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(10), proc.stderr.close()))
        return proc

    def test_each_logged_beat_is_where_the_datagrams_beat_number_changes(self):
        rate = 100
        log = os.path.join(self.folder, "beats.log")
        sim = self.start("--rate", str(rate), "--track-seconds", "0", "--duration", "7", "--beat-log", log,
                         "--tempo-change", "1.5:12", "--pause", "3:1", "--bpm-field", "effective")

        # the lines are there while it runs
        self.assertTrue(wait_until(lambda: os.path.exists(log) and len(read_beat_log(log)) >= 4, 5),
                        "no beat lines while deck-sim runs")
        self.assertIsNone(sim.poll())
        self.assertEqual(sim.wait(30), 0, sim.stderr.read())
        time.sleep(0.2)  # the last datagrams reach the receiver

        lines = read_beat_log(log)
        self.assertEqual([t for _, _, t in lines], sorted(t for _, _, t in lines))
        for deck, bpms in ((1, {124.0, 124.0 * 1.12}), (2, {118.0})):
            with self.subTest(deck=deck):
                beats = [(number, t) for d, number, t in lines if d == deck]
                states = self.states.of_deck(deck)
                self.assertGreater(len(states), rate * 6)
                self.assertTrue(all(1 <= number <= 4 for number, _ in beats))

                # nothing jumps here, so every change of the sent number is a beat and
                # every beat a change (the log may hold one after the last datagram)
                changes = [(s["Beat"], received) for (_, s, received), (_, before, _)
                           in zip(states[1:], states) if s["Beat"] != before["Beat"]]
                self.assertIn(len(beats) - len(changes), (0, 1))
                self.assertEqual([n for n, _ in changes], [n for n, _ in beats[:len(changes)]])

                # no datagram with the new number comes before the beat, and the first comes
                # within a send interval (its receive time adds the receiver's latency)
                lags = [received - t for (_, received), (_, t) in zip(changes, beats)]
                self.assertGreaterEqual(min(lags), 0)
                self.assertLess(statistics.median(lags), 1e9 / rate + 5e6)

                self.assertEqual({round(s["BPM"], 6) for _, s, _ in states}, {round(b, 6) for b in bpms})

                # deck 1 pauses once for a second: one long gap between its beats
                gaps = [b - a for (_, a), (_, b) in zip(beats, beats[1:])]
                long_gaps = [g for g in gaps if g > 0.7e9]
                self.assertEqual(len(long_gaps), 1 if deck == 1 else 0, gaps)
                if deck == 1:
                    self.assertLess(long_gaps[0], 1.5e9)

    def test_deck_state_goes_out_on_time_never_early(self):
        for rate in (10, 120):
            with self.subTest(rate=rate):
                self.states.received.clear()
                seconds = 3
                self.assertEqual(self.start("--rate", str(rate), "--duration", str(seconds)).wait(30), 0)
                time.sleep(0.2)

                # Deck 2 plays on from 75 s at rate 1, so its position tells when each state
                # was taken, to the nanosecond: datagram n is due n / rate after the first.
                sent = [s["Position"] - 75.0 for _, s, _ in self.states.of_deck(2)]
                # a tick missed on a busy machine is skipped, not sent late: as many as allowed below
                self.assertAlmostEqual(len(sent), rate * seconds, delta=max(2, rate * seconds * 0.02))
                # a state is taken at its tick or after it (later on a busy machine, by more than
                # half a tick too): the tick is the one at or before it
                ticks = [math.floor(t * rate + 1e-6) for t in sent]
                self.assertEqual(ticks, sorted(set(ticks)), "two datagrams for one tick")
                self.assertLess(ticks[-1] + 1 - len(ticks), rate * seconds * 0.02, "ticks skipped")
                late = [t - n / rate for t, n in zip(sent, ticks)]
                self.assertGreaterEqual(min(late), -1e-9, "sent before its time")
                self.assertLess(statistics.median(late), 1e-3)

    def test_refuses_what_it_cannot_do(self):
        cases = [
            (["--beat-log", os.path.join(self.folder, "missing", "beats.log")], "beat log"),
            (["--beat-log", self.folder], "beat log"),
            (["--tempo-change", "5"], "AT:PERCENT"),
            (["--tempo-ramp", "1:0:5"], "SECONDS"),
            (["--pitch", "-100"], "PERCENT"),
            (["--pause", "1:x"], "AT:SECONDS"),
            (["--seek", "1:-3"], "POSITION"),
            (["--bpm-field", "fast"], "base or effective"),
            (["--events-deck", "3"], "1 or 2"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                proc = self.start(*args)
                self.assertEqual(proc.wait(10), 2)
                self.assertIn(message, proc.stderr.read())
        self.assertEqual(self.states.received, [])

    def test_help_names_every_timeline_option(self):
        text = subprocess.run([DECK_SIM, "--help"], capture_output=True, text=True, check=True).stdout
        for option in ("--events-deck N", "--pitch PERCENT", "--tempo-change AT:PERCENT",
                       "--tempo-ramp AT:SECONDS:PERCENT", "--pause AT:SECONDS", "--seek AT:POSITION",
                       "--bpm-field base|effective", "--beat-log PATH"):
            self.assertIn("  " + option, text)


if __name__ == "__main__":
    unittest.main()
