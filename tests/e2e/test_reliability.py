"""The viewer under hostile input, floods and faults, and shut-down under load.

Short forms run in scripts/test; TVL_LONG=1 runs the long forms (10^6 datagrams, a
10-minute soak, 50 shut-downs)."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (EXIT_SECONDS, Viewer, ViewerTestCase, _die_with_parent, bound_udp_ports, cache_file_name, chunk,
                     free_udp_port, settings_json, track_info, transfer, unprivileged_user, wait_until)

DECK_SIM = os.environ.get("TVL_DECK_SIM", "")
LONG = os.environ.get("TVL_LONG") == "1"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def counts(pid):
    return len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))


def small_cache_file(columns=200):
    import struct
    return struct.pack("<6i", 0, 1, 0, 0, 0, columns) + bytes([60, 196]) * columns


def files_under(folder):
    found = []
    for root, dirs, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in names]
    return sorted(found)


@unittest.skipUnless(DECK_SIM and os.access(DECK_SIM, os.X_OK), "TVL_DECK_SIM does not name the built deck-sim")
class Reliability(ViewerTestCase):
    def start(self, files=None, settings=None):
        self.port = free_udp_port()
        viewer = Viewer(self.desktop, settings=settings or settings_json(self.port), files=files)
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        return viewer

    def sim(self, viewer, *args, wait=True):
        proc = subprocess.Popen([DECK_SIM, "--port", str(viewer.port), "--request-port", str(free_udp_port()), *args],
                                env=dict(os.environ, HOME=viewer.home), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        if wait:
            self.assertEqual(proc.wait(600), 0)
        else:
            self.addCleanup(lambda: (proc.terminate(), proc.wait(10)))
        return proc

    def test_flood_of_bad_input(self):
        title = "After the flood"
        viewer = self.start(files={"Brindlemoor/cache/" + cache_file_name(title): small_cache_file()})
        time.sleep(1.0)
        rss_before = rss_kib(viewer.proc.pid)
        before_files = files_under(viewer.home)

        count = 1000000 if LONG else 200000
        peak = [rss_before]
        flood = self.sim(viewer, "--flood", str(count), wait=False)
        while flood.poll() is None:
            peak.append(rss_kib(viewer.proc.pid))
            time.sleep(0.1)
        self.assertEqual(flood.returncode, 0)

        self.assertIsNone(viewer.proc.poll(), "the viewer ended during the flood")
        # the reassembly holds at most 64 MiB of payload (and its chunk and record caps)
        growth_mib = (max(peak) - rss_before) / 1024
        print("flood of %d: resident %d MiB before, peak %d MiB (+%.0f MiB)"
              % (count, rss_before // 1024, max(peak) // 1024, growth_mib))
        self.assertLess(growth_mib, 64 + 48)

        # nothing was written but plain files in the viewer's cache folder
        new = [f for f in files_under(viewer.home) if f not in before_files]
        outside = [f for f in new if not f.startswith(".config/TarrowindViewer/cache/")
                   or "/" in f[len(".config/TarrowindViewer/cache/"):]]
        self.assertEqual(outside, [])

        # and a valid track-info datagram afterwards still reaches the screen
        line = "Uploaded 400 vertices to VBO"
        self.assertTrue(wait_until(lambda: viewer.send(track_info(1, title)) or line in viewer.output(), 15, 0.2))
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)

    def test_soak(self):
        seconds = 600 if LONG else 60
        viewer = self.start()
        sim = self.sim(viewer, "--track-seconds", "10", "--rate", "60", wait=False)
        pid = viewer.proc.pid
        time.sleep(5)
        window = min(60, seconds // 4)

        def sample(length):
            rss0, cpu0, t0 = rss_kib(pid), cpu_seconds(pid), time.monotonic()
            time.sleep(length)
            return rss0, rss_kib(pid), (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0), counts(pid)

        first = sample(window)
        time.sleep(max(0, seconds - 2 * window))
        last = sample(window)
        print("soak of %d s: first %d s: %d -> %d MiB, %.1f %% CPU, fds/threads %s; last: %d -> %d MiB, %.1f %% CPU, %s"
              % (seconds, window, first[0] // 1024, first[1] // 1024, 100 * first[2], first[3],
                 last[0] // 1024, last[1] // 1024, 100 * last[2], last[3]))
        self.assertIsNone(sim.poll())
        self.assertIsNone(viewer.proc.poll())
        self.assertEqual(first[3], last[3], "open files or threads grew")
        self.assertLess(last[1], first[1] * 1.25 + 16 * 1024, "resident memory grew")
        self.assertLess(last[2], first[2] * 1.5 + 0.05, "CPU grew")

    def test_shutdown_under_load(self):
        tries = 50 if LONG else 8
        slow = []
        for attempt in range(tries):
            viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()))
            sim = None
            try:
                viewer.wait_for_window()
                # deck state at 500 Hz and a new track (a cache file sent and written) every 0.3 s
                sim = self.sim(viewer, "--rate", "500", "--track-seconds", "0.3", "--columns-per-second", "600",
                               wait=False)
                time.sleep(0.5 + (attempt % 5) * 0.1)
                viewer.close_window()
                start = time.monotonic()
                status = viewer.wait_exit(EXIT_SECONDS)
                slow.append(time.monotonic() - start)
                self.assertEqual(status, 0, "try %d: exit status (None: still running after %d s)" % (attempt, EXIT_SECONDS))
            finally:
                # deck-sim first: it would write its cache files into the removed HOME again
                if sim is not None:
                    sim.terminate()
                    sim.wait(10)
                viewer.stop()
        print("shut-down under load, %d tries: slowest %.2f s, median %.2f s" % (tries, max(slow), sorted(slow)[len(slow) // 2]))


class Faults(ViewerTestCase):
    """Folders and files that are not what they should be leave the viewer running."""

    def test_file_in_place_of_the_cache_folder(self):
        port = free_udp_port()
        viewer = Viewer(self.desktop, settings=settings_json(port),
                        files={"TarrowindViewer/cache": b"not a folder"})
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        payload = b"a cache file that cannot be stored"
        viewer.send(chunk("x.bin", len(payload), 0, payload))
        viewer.send(track_info(1, "still here"))
        time.sleep(1.0)
        self.assertIsNone(viewer.proc.poll())
        with open(os.path.join(viewer.config, "TarrowindViewer", "cache"), "rb") as f:
            self.assertEqual(f.read(), b"not a folder")
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)

    def test_folder_in_place_of_the_settings_file(self):
        viewer = Viewer(self.desktop, files={"TarrowindViewer/settings_lite.json/inner": b"x"})
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        self.assertTrue(viewer.wait_for_output("Errpr", 2))
        self.assertIsNone(viewer.proc.poll())
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)

    def test_waveform_folder_created_while_running(self):
        title = "Late arrival"
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()))
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        self.assertFalse(os.path.exists(os.path.join(viewer.config, "Brindlemoor")))
        viewer.send(track_info(1, title))
        time.sleep(0.5)
        folder = os.path.join(viewer.config, "Brindlemoor", "cache")
        os.makedirs(folder)
        with open(os.path.join(folder, cache_file_name(title)), "wb") as f:
            f.write(small_cache_file(50))
        self.assertTrue(viewer.wait_for_output("Uploaded 100 vertices to VBO", 1, 10))
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)


class UnprivilegedFaults(ViewerTestCase):
    """Permissions stop a write only for a user who is not root: the viewer runs as "nobody"."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.programs = tempfile.mkdtemp(prefix="tvl-e2e-programs-")
        os.chmod(cls.programs, 0o755)
        cls.user, cls.program, cls.why_not = unprivileged_user(cls.programs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.programs, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        if self.user is None:
            self.skipTest(self.why_not)

    def test_unwritable_cache_folder(self):
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port()),
                        files={"TarrowindViewer/cache/.keep": b""}, run_as=self.user, program=self.program)
        self.addCleanup(viewer.stop)
        cache = os.path.join(viewer.data_folder, "cache")
        os.remove(os.path.join(cache, ".keep"))
        os.chmod(cache, 0o555)
        viewer.wait_for_window()

        payload = bytes(range(256)) * 40
        name = "0123456789abcdef0123456789abcdef"
        datagrams = transfer(name, payload)
        for datagram in datagrams:
            viewer.send(datagram)
        time.sleep(1.0)
        self.assertIsNone(viewer.proc.poll())
        self.assertEqual(os.listdir(cache), [])

        # the transfer is kept: once the folder can be written, the next chunk of it stores it
        os.chmod(cache, 0o755)
        viewer.send(datagrams[0])
        stored = os.path.join(cache, name)
        self.assertTrue(wait_until(lambda: os.path.exists(stored), 10))
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), payload)
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)

    def test_unreadable_settings_file(self):
        port = free_udp_port()
        text = settings_json(port)
        viewer = Viewer(self.desktop, settings=text, run_as=self.user, program=self.program)
        self.addCleanup(viewer.stop)
        stored = os.path.join(viewer.data_folder, "settings_lite.json")
        os.chmod(stored, 0)
        viewer.wait_for_window()
        # nothing could be read: the defaults, and no device text ("Errpr" for each parse)
        self.assertTrue(viewer.wait_for_output("Errpr", 2))
        self.assertIsNone(viewer.proc.poll())
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)
        os.chmod(stored, 0o644)
        with open(stored) as f:
            self.assertEqual(f.read(), text)


# Mounts a small tmpfs on the viewer's settings folder in a mount namespace of the viewer's
# own, keeps the settings file, makes the cache folder and fills the rest but one page;
# then starts the viewer.
FULL_DISK = """set -e
text=$(cat "$1/settings_lite.json")
mount -t tmpfs -o size=256k tvl-full "$1"
printf '%s' "$text" > "$1/settings_lite.json"
mkdir "$1/cache"
dd if=/dev/zero of="$1/filler" bs=4k 2>/dev/null || true
truncate -s -4096 "$1/filler"
exec "$2"
"""


class FullDisk(ViewerTestCase):
    def setUp(self):
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs -o size=4k tvl-probe /mnt"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here: " + probe.stderr.decode(errors="replace").strip())

    def test_save_and_transfer_onto_a_full_file_system(self):
        old_port, new_port = free_udp_port(), free_udp_port()
        while new_port == old_port:
            new_port = free_udp_port()
        text = settings_json(old_port)
        viewer = Viewer(self.desktop, settings=text,
                        prefix=lambda v: ["unshare", "-m", "--propagation", "private", "sh", "-c", FULL_DISK,
                                          "sh", v.data_folder])
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        viewer.wait_for_stable_geometry(1200, 400)
        # the viewer's own view of its folder
        folder = f"/proc/{viewer.proc.pid}/root{viewer.data_folder}"
        self.assertEqual(sorted(os.listdir(folder)), ["cache", "filler", "settings_lite.json"])
        self.assertTrue(wait_until(lambda: old_port in bound_udp_ports(), 10))

        # a transfer larger than the free page: the write comes up short, and nothing is stored
        for datagram in transfer("fedcba9876543210fedcba9876543210", bytes(range(256)) * 40):
            viewer.send(datagram)
        time.sleep(1.0)
        self.assertEqual(os.listdir(os.path.join(folder, "cache")), [])
        self.assertIsNone(viewer.proc.poll())

        # the last page goes too; Save with a new port cannot replace the file, so it stays
        # as it was, and the program goes on with the edited settings
        fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_APPEND)
        try:
            os.write(fd, bytes(8192))
        except OSError:
            pass
        os.close(fd)
        viewer.click(50, 15)
        wid = viewer.find_window("Settings")
        self.assertIsNotNone(wid, "the Settings window did not open")
        time.sleep(0.5)
        viewer.save_port_in_settings(wid, new_port)
        self.assertTrue(wait_until(lambda: new_port in bound_udp_ports(), 10))
        with open(os.path.join(folder, "settings_lite.json")) as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(sorted(os.listdir(folder)), ["cache", "filler", "settings_lite.json"])
        self.assertIsNone(viewer.proc.poll())

        subprocess.run(["wmctrl", "-i", "-c", wid], env=self.desktop.env, check=True, timeout=10)
        self.assertTrue(wait_until(lambda: viewer.find_window("Settings", timeout=1) is None, 10))
        viewer.close_window()
        self.assertEqual(viewer.wait_exit(EXIT_SECONDS), 0)


if __name__ == "__main__":
    unittest.main()
