"""deck-sim alone, as the tests that time the viewer against it use it: the send rate of
its deck-state datagrams. Nothing here needs a display."""
import os
import socket
import statistics
import subprocess
import tempfile
import threading
import time
import unittest

from harness import _die_with_parent, free_udp_port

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
                self.assertAlmostEqual(len(sent), rate * seconds, delta=2)
                ticks = [round(t * rate) for t in sent]
                self.assertEqual(ticks, sorted(set(ticks)), "two datagrams for one tick")
                self.assertLess(ticks[-1] + 1 - len(ticks), rate * seconds * 0.02, "ticks skipped")
                late = [t - n / rate for t, n in zip(sent, ticks)]
                self.assertGreaterEqual(min(late), -1e-9, "sent before its time")
                self.assertLess(statistics.median(late), 1e-3)


if __name__ == "__main__":
    unittest.main()
