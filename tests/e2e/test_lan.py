"""The viewer on a machine with more than one network: multicast heard on the interface of
the chosen address, unicast to that address still heard. Runs in the private network
namespace only, where it adds a veth pair of its own (10.77.0.1 and 10.77.0.2)."""
import socket
import subprocess
import unittest

from harness import (Viewer, ViewerTestCase, deck_state, free_udp_port, in_private_network, settings_json,
                     wait_until)

LIT = 0xff33cc55
GROUP = "239.0.0.1"
ADDRESS = "10.77.0.2"


def cell(beat):
    """Deck 1's beat counter cell for beat 1..4, in the client area."""
    return 780 + 100 + 55 * (beat - 1) + 14, 70 + 20


@unittest.skipUnless(in_private_network(), "adds network interfaces: only in a private network namespace")
class ChosenAddress(ViewerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for command in (["ip", "link", "add", "tvlveth0", "type", "veth", "peer", "name", "tvlveth1"],
                        ["ip", "addr", "add", "10.77.0.1/24", "dev", "tvlveth0"],
                        ["ip", "addr", "add", ADDRESS + "/24", "dev", "tvlveth1"],
                        ["ip", "link", "set", "tvlveth0", "up"],
                        ["ip", "link", "set", "tvlveth1", "up"]):
            result = subprocess.run(command, capture_output=True, text=True)
            if result.returncode != 0:
                raise unittest.SkipTest("cannot make a veth pair here: %s" % result.stderr.strip())

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["ip", "link", "del", "tvlveth0"], capture_output=True)
        super().tearDownClass()

    def test_group_and_unicast_on_the_chosen_address(self):
        port = free_udp_port()
        viewer = Viewer(self.desktop, settings=settings_json(port, ip_address=ADDRESS, multicast=True))
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        viewer.wait_for_stable_geometry(1200, 400)
        x0, y0 = viewer.client_geometry()[:2]

        def lit(beat):
            x, y = cell(beat)
            return self.desktop.grab_row(x0 + x, y0 + y, 1)[0] == LIT

        # the group, sent out of the interface that holds the chosen address
        group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(group.close)
        group.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ADDRESS))
        group.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.assertTrue(wait_until(lambda: group.sendto(deck_state(1, 0.5, beat=3), (GROUP, port)) and lit(3), 10),
                        "the group's deck state did not reach the screen")

        # unicast to the chosen address still arrives
        unicast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(unicast.close)
        self.assertTrue(wait_until(lambda: unicast.sendto(deck_state(1, 0.5, beat=2), (ADDRESS, port)) and lit(2), 10),
                        "the unicast deck state did not reach the screen")


if __name__ == "__main__":
    unittest.main()
