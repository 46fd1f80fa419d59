"""The status line in the main window's top strip, and the request the viewer repeats
while nothing arrives, tested on the real program."""
import threading
import time
import unittest

from harness import (REQUEST_PORT, UdpListener, Viewer, ViewerTestCase, deck_state, free_udp_port,
                     in_private_network, settings_json, wait_until)

# the status line's area in the client area (right of the Settings button)
AREA = (105, 0, 595, 30)


def kind(pixel):
    """Which of the status line's colours a pixel of its text is closest to, if any."""
    r, g, b = (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff
    if r > 200 and 120 < g < 220 and b < 110:
        return "amber"
    if r > 200 and g < 130 and b < 130:
        return "red"
    if min(r, g, b) > 0x78 and max(r, g, b) - min(r, g, b) < 32:
        return "grey"
    return None


class StatusLine(ViewerTestCase):
    def colours(self, viewer, shot):
        x0, y0 = viewer.client_geometry()[:2]
        seen = {}
        for y in range(AREA[1], AREA[3], 2):
            for x in range(AREA[0], AREA[2]):
                k = kind(shot.pixel(x0 + x, y0 + y))
                if k:
                    seen[k] = seen.get(k, 0) + 1
        return seen

    def wait_for_colour(self, viewer, colour, name, timeout=15):
        """The first screenshot whose status line is drawn in `colour` alone (saved as an artefact)."""
        shots = []

        def look():
            shots[:] = [self.desktop.screenshot()]
            seen = self.colours(viewer, shots[0])
            return seen.get(colour, 0) > 20 and all(n < 5 for k, n in seen.items() if k != colour)

        found = wait_until(look, timeout, interval=0.2)
        shots[0].save(self.artifact(name))
        self.assertTrue(found, "status line not %s: %s (screenshot %s)" % (colour, self.colours(viewer, shots[0]),
                                                                          self.artifact(name)))

    def test_amber_while_nothing_arrives_grey_while_data_flows(self):
        port = free_udp_port()
        viewer = Viewer(self.desktop, settings=settings_json(port))
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        viewer.wait_for_stable_geometry(1200, 400)

        # nothing sent: after 2 s it says what it waits for, in amber
        self.wait_for_colour(viewer, "amber", "status-waiting.png")

        sending = threading.Event()
        sending.set()

        def send():
            beat = 0
            while sending.is_set():
                beat = beat % 4 + 1
                viewer.send_to(port, deck_state(1, 0.3, beat=beat))
                time.sleep(0.05)
        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        try:
            self.wait_for_colour(viewer, "grey", "status-hearing.png")
        finally:
            sending.clear()
            sender.join(5)

        # the controlling application goes away: amber again
        self.wait_for_colour(viewer, "amber", "status-quiet-again.png")

    @unittest.skipUnless(in_private_network(), "broadcasts its request: only in a private network namespace")
    def test_red_when_it_cannot_listen(self):
        # an address this machine does not have: the bind fails
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port(), ip_address="192.0.2.1"))
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        viewer.wait_for_stable_geometry(1200, 400)
        self.wait_for_colour(viewer, "red", "status-cannot-listen.png")


class RepeatedRequest(ViewerTestCase):
    def test_requests_every_two_seconds_until_anything_arrives_then_none(self):
        requests = UdpListener("127.0.0.1", REQUEST_PORT)
        self.addCleanup(requests.close)
        port = free_udp_port()
        viewer = Viewer(self.desktop, settings=settings_json(port))
        self.addCleanup(viewer.stop)

        # rounds of four: note when each count of a new round is first seen
        firsts = []
        deadline = time.monotonic() + 20
        while len(firsts) < 3 and time.monotonic() < deadline:
            n = len(requests.datagrams())
            if n > 4 * len(firsts):
                firsts.append(time.monotonic())
            time.sleep(0.02)
        self.assertEqual(len(firsts), 3, "request rounds seen: %d" % len(firsts))
        for a, b in zip(firsts, firsts[1:]):
            self.assertGreater(b - a, 1.5, "rounds %.2f s apart" % (b - a))
        self.assertTrue(all(d == b"\x09" for d, _ in requests.datagrams()))

        viewer.send_to(port, deck_state(1, 0.5, beat=2))
        time.sleep(0.5)   # a round already on its way may still come
        count = len(requests.datagrams())
        time.sleep(3.0)
        self.assertEqual(len(requests.datagrams()), count, "requests after the first datagram arrived")


if __name__ == "__main__":
    unittest.main()
