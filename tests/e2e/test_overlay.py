"""The now-playing overlay and the set list on the real program: the page in a real browser
(headless Chromium over its DevTools protocol), WebSocket clients (python3-websocket), the
routes, the files on disk, 64 clients and the 65th refused, hostile requests, and the
address it listens on.

Bounds are loose enough for a loaded machine; bench/overlay_bench.py measures the delays."""
import base64
import hashlib
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import websocket

from harness import Viewer, ViewerTestCase, deck_state, free_tcp_port, free_udp_port, settings_json, track_info, wait_until
from overlayclient import Socket, get
from test_status import AREA as STATUS_AREA, kind as status_colour

STATE_BOUND = 0.2       # s from a track-info datagram to the state message
MIN_SECONDS = 5         # the set list's minimum in these tests (the lowest allowed)


def overlay_settings(udp_port, http_port, **keys):
    settings = json.loads(settings_json(udp_port))
    settings.update({"overlayEnabled": True, "overlayPort": http_port, "historyMinSeconds": MIN_SECONDS})
    settings.update(keys)
    return json.dumps(settings)


class Player:
    """Plays decks as the controlling application does: deck-state datagrams at 50 Hz with
    the position moving in real time and the beat number following 120 BPM."""

    def __init__(self, viewer, port):
        self.viewer, self.port = viewer, port
        self.playing = {1: False, 2: False}
        self.started = {1: 0.0, 2: 0.0}
        self.offset = {1: 0.0, 2: 0.0}
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def play(self, deck, on=True):
        now = time.monotonic()
        if on and not self.playing[deck]:
            self.started[deck] = now - self.offset[deck]
        elif not on and self.playing[deck]:
            self.offset[deck] = now - self.started[deck]
        self.playing[deck] = on

    def cue(self, deck, seconds):
        """Moves a deck that stands still to `seconds` into its track (a seek)."""
        self.offset[deck] = seconds

    def load(self, deck, title, artist="", album=""):
        self.offset[deck] = 0.0
        self.started[deck] = time.monotonic()
        self.viewer.send_to(self.port, track_info(deck, title, artist, album))

    def run(self):
        while self.running:
            now = time.monotonic()
            for deck in (1, 2):
                seconds = now - self.started[deck] if self.playing[deck] else self.offset[deck]
                beat = int(seconds * 2.0) % 4 + 1
                self.viewer.send_to(self.port, deck_state(deck, min(seconds / 240.0, 1.0), beat=beat))
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join(5)


def data_files(viewer):
    """Every file of the data folder but the settings, with its bytes' hash."""
    found = {}
    for folder, _, names in os.walk(viewer.data_folder):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, viewer.data_folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


class Chromium:
    """Headless Chromium driven over its DevTools protocol (a page that fills itself from a
    WebSocket shows nothing to --dump-dom)."""

    def __init__(self, artifact):
        self.profile = tempfile.mkdtemp(prefix="tvl-chromium-")
        self.log = open(artifact, "wb")
        self.proc = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + self.profile, "--remote-debugging-port=0", "--remote-allow-origins=*",
             "--window-size=1920,1080", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        browser_url = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            self.log.write(line)
            if b"DevTools listening on " in line:
                browser_url = line.split(b"DevTools listening on ", 1)[1].strip().decode()
                break
        if browser_url is None:
            raise RuntimeError("chromium gave no DevTools address")
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()
        debug_port = int(browser_url.split(":")[2].split("/")[0])
        pages = []

        def find_page():
            _, _, body = get(debug_port, "/json/list")
            pages[:] = [p for p in json.loads(body) if p.get("type") == "page"]
            return bool(pages)

        if not wait_until(find_page, 10):
            raise RuntimeError("chromium has no page")
        self.ws = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=20, suppress_origin=True)
        self.next_id = 0

    def _drain(self):
        for line in self.proc.stderr:
            self.log.write(line)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})

    def evaluate(self, expression):
        return self.call("Runtime.evaluate", expression=expression, returnByValue=True)["result"].get("value")

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass
        os.killpg(self.proc.pid, 9)
        self.proc.wait(10)
        self.drain.join(5)   # it ends at the pipe's end, before the pipe is closed
        self.proc.stderr.close()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class OverlayServer(ViewerTestCase):
    """One viewer for the class: each test loads tracks of its own."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.udp_port, cls.http_port = free_udp_port(), free_tcp_port()
        cls.viewer = Viewer(cls.desktop, settings=overlay_settings(cls.udp_port, cls.http_port))
        cls.viewer.wait_for_window()
        cls.player = Player(cls.viewer, cls.udp_port)
        if not wait_until(lambda: cls.reachable(), 15):
            raise AssertionError("the overlay server did not come up on port %d" % cls.http_port)

    @classmethod
    def tearDownClass(cls):
        cls.player.stop()
        cls.viewer.stop()
        super().tearDownClass()

    @classmethod
    def reachable(cls):
        try:
            return get(cls.http_port, "/api/state")[0] == 200
        except OSError:
            return False

    def state(self):
        status, kind, body = get(self.http_port, "/api/state")
        self.assertEqual(status, 200)
        self.assertTrue(kind.startswith("application/json"))
        return json.loads(body)

    def stop_decks(self):
        self.player.play(1, False)
        self.player.play(2, False)
        self.assertTrue(wait_until(lambda: not any(d["playing"] for d in self.state()["decks"]), 10))

    def test_a_websocket_gets_the_state_at_once_a_new_one_at_each_track_and_the_beats(self):
        client = Socket(self.http_port)
        self.addCleanup(client.close)
        first = client.first_state(lambda m: True, timeout=5)
        self.assertIsNotNone(first, "no state on connect")
        self.assertEqual(sorted(first[1]), ["decks", "history", "now", "selected", "type"])
        self.assertEqual([d["deck"] for d in first[1]["decks"]], [1, 2])

        self.player.load(1, "Alpha \u6771\u4eac \"quoted\"", "Artist A", "Album A")
        self.player.play(1)
        got = client.first_state(lambda m: m["now"] == 1 and m["decks"][0]["playing"]
                                 and m["decks"][0]["title"].startswith("Alpha"))
        self.assertIsNotNone(got, "deck 1 never showed as now playing: %s" % client.of_type("state")[-1:])
        self.assertEqual(got[1]["decks"][0]["artist"], "Artist A")
        self.assertEqual(got[1]["decks"][0]["album"], "Album A")
        self.assertEqual(got[1]["decks"][0]["title"], "Alpha \u6771\u4eac \"quoted\"")

        # a track change reaches the socket within STATE_BOUND of its datagram
        delays = []
        for n in range(5):
            title = "Change %d" % n
            sent = time.monotonic()
            self.viewer.send_to(self.udp_port, track_info(1, title, "Artist A"))
            got = client.first_state(lambda m: m["decks"][0]["title"] == title, since=sent, timeout=5)
            self.assertIsNotNone(got, "no state for %r" % title)
            delays.append(got[0] - sent)
        print("state delays after a track change: %s ms" % ", ".join("%.1f" % (d * 1000) for d in delays))
        self.assertLess(max(delays), STATE_BOUND, delays)

        # beats while it plays (120 BPM: two a second), numbered 1-4 in turn, and times
        since = time.monotonic()
        time.sleep(4.0)
        beats = [m for t, m in client.of_type("beat", since) if m["deck"] == 1]
        numbers = [m["beat"] for m in beats]
        self.assertGreaterEqual(len(beats), 5, numbers)
        self.assertLessEqual(len(beats), 11, numbers)
        steps = [(b - a) % 4 for a, b in zip(numbers, numbers[1:])]
        self.assertGreaterEqual(steps.count(1), len(steps) - 1, numbers)
        gaps = [b[0] - a[0] for a, b in zip(client.of_type("beat", since), client.of_type("beat", since)[1:])]
        print("beat gaps: %s ms" % ", ".join("%.0f" % (g * 1000) for g in gaps))
        times = [m for t, m in client.of_type("time", since) if m["deck"] == 1]
        self.assertGreaterEqual(len(times), 8)   # four a second
        self.assertGreater(times[-1]["elapsed"], times[0]["elapsed"])
        self.assertAlmostEqual(times[-1]["elapsed"] + times[-1]["remaining"], 240.0, delta=5.0)
        self.stop_decks()

    def test_a_deck_that_stands_still_has_its_times_but_no_beats_while_the_other_plays(self):
        client = Socket(self.http_port)
        self.addCleanup(client.close)
        self.player.load(1, "Playing")
        self.player.play(1)
        self.player.play(2, False)
        self.player.load(2, "Standing")
        self.player.cue(2, 60.0)

        # deck 1's play shows the sender's units, which are deck 2's too
        def standing_times():
            d = self.state()["decks"][1]
            return not d["playing"] and abs(d["elapsed"] - 60.0) < 0.5 and abs(d["remaining"] - 180.0) < 0.5

        self.assertTrue(wait_until(standing_times, 10), self.state()["decks"][1])

        # seeks on the standing deck, each to another beat number: no beat for it
        since = time.monotonic()
        for k in range(1, 7):
            self.player.cue(2, 60.0 + 10.5 * k)
            time.sleep(0.5)
        beats = client.of_type("beat", since)
        self.assertEqual([m for t, m in beats if m["deck"] == 2], [])
        self.assertGreaterEqual(len([m for t, m in beats if m["deck"] == 1]), 3, beats)
        self.stop_decks()

    def test_the_set_list_and_now_playing_on_disk_and_on_the_routes(self):
        self.player.load(2, "Gamma, with \"commas\"", "Artist G", "")
        self.player.play(2)
        self.assertTrue(wait_until(lambda: self.state()["now"] == 2, 10))

        nowplaying = os.path.join(self.viewer.data_folder, "nowplaying.txt")

        def read(path):
            try:
                with open(path, "rb") as f:
                    return f.read()
            except OSError:
                return None

        line = "Artist G - Gamma, with \"commas\"\n".encode()
        self.assertTrue(wait_until(lambda: read(nowplaying) == line, 5), read(nowplaying))
        self.assertEqual(get(self.http_port, "/nowplaying.txt")[2], line)

        # played MIN_SECONDS in all, with a pause between: then it is on the list
        time.sleep(MIN_SECONDS / 2)
        self.player.play(2, False)
        time.sleep(2)
        history_folder = os.path.join(self.viewer.data_folder, "history")
        self.assertFalse(any(b"Gamma" in (read(os.path.join(history_folder, n)) or b"")
                             for n in (os.listdir(history_folder) if os.path.isdir(history_folder) else [])))
        self.player.play(2)

        def csv_lines():
            names = os.listdir(history_folder) if os.path.isdir(history_folder) else []
            if len(names) != 1:
                return []
            return (read(os.path.join(history_folder, names[0])) or b"").decode().split("\r\n")

        self.assertTrue(wait_until(lambda: any("Gamma" in l for l in csv_lines()), MIN_SECONDS + 5), csv_lines())
        (name,) = os.listdir(history_folder)
        self.assertRegex(name, r"^\d{4}-\d\d-\d\d\.csv$")
        lines = csv_lines()
        self.assertEqual(lines[0], "playedAt,deck,title,artist,album,bpm")
        gamma = [l for l in lines if "Gamma" in l]
        self.assertEqual(len(gamma), 1, lines)
        self.assertRegex(gamma[0], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,2,"Gamma, with ""commas""",Artist G,,120\.0$')

        history = json.loads(get(self.http_port, "/api/history")[2])
        entry = [h for h in history if h["title"].startswith("Gamma")]
        self.assertEqual(len(entry), 1, history)
        self.assertEqual(entry[0]["deck"], 2)
        self.assertEqual(entry[0]["artist"], "Artist G")
        self.assertEqual(entry[0]["bpm"], 120.0)
        self.assertEqual(entry[0]["playedAt"], gamma[0].split(",")[0])
        status, kind, body = get(self.http_port, "/history.csv")
        self.assertTrue(kind.startswith("text/csv"))
        self.assertIn(gamma[0], body.decode())
        self.assertEqual(self.state()["history"], history)
        self.stop_decks()

    def test_the_page_in_a_browser_shows_the_title(self):
        self.player.load(1, "Delta On Screen", "Artist D")
        self.player.play(1)
        self.assertTrue(wait_until(lambda: self.state()["now"] == 1
                                   and self.state()["decks"][0]["title"] == "Delta On Screen", 10))
        browser = Chromium(self.artifact("overlay-chromium.log"))
        self.addCleanup(browser.close)
        browser.call("Page.enable")
        browser.call("Emulation.setDeviceMetricsOverride", width=1920, height=1080, deviceScaleFactor=1, mobile=False)
        browser.call("Emulation.setDefaultBackgroundColorOverride", color={"r": 0, "g": 0, "b": 0, "a": 0})
        browser.call("Page.navigate", url="http://127.0.0.1:%d/?history=3" % self.http_port)

        title = lambda: browser.evaluate("document.querySelector('.tvl-title') && document.querySelector('.tvl-title').textContent")
        self.assertTrue(wait_until(lambda: title() == "Delta On Screen", 15), title())
        self.assertEqual(browser.evaluate("document.querySelector('.tvl-artist').textContent"), "Artist D")
        self.assertFalse(browser.evaluate("document.querySelector('.tvl-now').classList.contains('tvl-hidden')"))
        self.assertEqual(browser.evaluate("getComputedStyle(document.body).backgroundColor"), "rgba(0, 0, 0, 0)")
        # nothing from anywhere but the viewer
        self.assertEqual(browser.evaluate(
            "performance.getEntriesByType('resource').filter(e => !e.name.startsWith(location.origin)"
            " && !e.name.startsWith('ws://' + location.host)).length"), 0)

        # a missing artist is hidden, not shown empty
        self.viewer.send_to(self.udp_port, track_info(1, "Delta Alone", ""))
        self.assertTrue(wait_until(lambda: title() == "Delta Alone", 5), title())
        self.assertTrue(browser.evaluate("document.querySelector('.tvl-artist').classList.contains('tvl-hidden')"))

        # the screenshot: the title's box holds light text on a transparent background
        box = browser.evaluate("(() => { const r = document.querySelector('.tvl-title').getBoundingClientRect();"
                               " return [r.x, r.y, r.width, r.height].map(Math.round); })()")
        shot = base64.b64decode(browser.call("Page.captureScreenshot", format="png")["data"])
        path = self.artifact("overlay-page.png")
        with open(path, "wb") as f:
            f.write(shot)
        x, y, w, h = box
        self.assertGreater(w, 50)
        light = subprocess.run(["/usr/bin/convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-alpha", "off",
                                "-threshold", "90%", "-format", "%[fx:mean]", "info:"],
                               capture_output=True, text=True, check=True).stdout
        corner = subprocess.run(["/usr/bin/convert", path, "-format", "%[fx:p{5,5}.a]", "info:"],
                                capture_output=True, text=True, check=True).stdout
        print("title box %s: %.1f %% light pixels; corner alpha %s (screenshot %s)" % (box, float(light) * 100, corner, path))
        self.assertGreater(float(light), 0.02)
        self.assertEqual(float(corner), 0.0)

        # a pulse at each of the shown deck's beats (120 BPM: two a second)
        browser.evaluate("window.tvlPulses = 0; new MutationObserver(function () {"
                         " if (document.querySelector('.tvl-pulse').classList.contains('tvl-beat')) window.tvlPulses++; })"
                         ".observe(document.querySelector('.tvl-pulse'), {attributes: true}); 0")
        time.sleep(3.0)
        pulses = browser.evaluate("window.tvlPulses")
        print("%d pulses in 3 s at 120 BPM" % pulses)
        self.assertGreaterEqual(pulses, 3)
        self.assertLessEqual(pulses, 9)

        # ?deck=2 shows deck 2 though deck 1 is the one playing; ?history=N at most N entries
        self.player.load(2, "Epsilon On Deck Two", "Artist E")
        browser.call("Page.navigate", url="http://127.0.0.1:%d/?deck=2&history=2" % self.http_port)
        self.assertTrue(wait_until(lambda: title() == "Epsilon On Deck Two", 15), title())
        self.assertEqual(browser.evaluate("document.querySelector('.tvl-artist').textContent"), "Artist E")
        shown = browser.evaluate("document.querySelectorAll('.tvl-history-item').length")
        self.assertEqual(shown, min(2, len(self.state()["history"])))

        # the viewer goes away and comes back on the same port: the page connects again alone
        self.stop_decks()

    def test_64_clients_while_data_flows_and_the_65th_refused(self):
        clients = []
        self.addCleanup(lambda: [c.close() for c in clients])
        self.player.play(1)
        # clients left over from other tests have gone by now
        for _ in range(64):
            clients.append(Socket(self.http_port))
        self.assertTrue(all(c.first_state(lambda m: True, timeout=10) for c in clients))

        with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
            websocket.create_connection("ws://127.0.0.1:%d/ws" % self.http_port, timeout=10)
        self.assertEqual(refused.exception.status_code, 503)

        sent = time.monotonic()
        self.viewer.send_to(self.udp_port, track_info(1, "For Sixty-Four", "Artist E"))
        got = [c.first_state(lambda m: m["decks"][0]["title"] == "For Sixty-Four", since=sent, timeout=5) for c in clients]
        self.assertTrue(all(got), "%d of 64 got the new state" % sum(1 for g in got if g))
        delays = sorted(g[0] - sent for g in got)
        print("64 clients: state after %.1f ms (median), %.1f ms (slowest)" % (delays[32] * 1000, delays[-1] * 1000))
        self.assertLess(delays[-1], 1.0)
        self.assertTrue(all(not c.closed for c in clients))

        # one goes: a new one may come
        clients.pop().close()
        self.assertTrue(wait_until(lambda: self._can_connect(), 10))
        self.stop_decks()

    def _can_connect(self):
        try:
            Socket(self.http_port).close()
            return True
        except Exception:
            return False

    def test_routes_only_and_1000_hostile_requests_change_nothing(self):
        self.stop_decks()
        for path, status in (("/", 200), ("/?deck=2&history=5", 200), ("/api/state", 200), ("/api/history", 200),
                             ("/history.csv", 200), ("/nowplaying.txt", 200), ("/index.html", 404),
                             ("/settings_lite.json", 404), ("/../settings_lite.json", 404), ("/%2e%2e/settings_lite.json", 404),
                             ("/history/", 404), ("/api", 404), ("/api/state/", 404), ("//etc/passwd", 404)):
            self.assertEqual(get(self.http_port, path)[0], status, path)
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            self.assertIn(get(self.http_port, "/api/state", method=method)[0], (405, 501), method)
        page = get(self.http_port, "/")
        self.assertTrue(page[1].startswith("text/html"))
        self.assertNotIn(b"http://", page[2].replace(b"http://www.w3.org", b""))
        self.assertNotIn(b"https://", page[2])

        before = data_files(self.viewer)
        state_before = get(self.http_port, "/api/state")[2]
        rng = random.Random(28)
        secret = b"overlayEnabled"   # a line of the settings file: never in a reply
        kinds = [
            lambda: bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 2000))),
            lambda: b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * rng.randint(9000, 70000) + b"\r\n\r\n",
            lambda: b"GET /" + b"a" * rng.randint(9000, 20000) + b" HTTP/1.1\r\n\r\n",
            lambda: b"GET /../../settings_lite.json HTTP/1.1\r\nHost: x\r\n\r\n",
            lambda: b"GET /%2e%2e/%2e%2e/settings_lite.json HTTP/1.1\r\nHost: x\r\n\r\n",
            lambda: b"GET /..%2fsettings_lite.json HTTP/1.1\r\nHost: x\r\n\r\n",
            lambda: b"GET %2e%2e/history HTTP/1.1\r\nHost: x\r\n\r\n",
            lambda: rng.choice([b"BREW", b"PROPFIND", b"TRACE", b"CONNECT", b"\x00\x01", b"G\xffT"]) + b" /api/state HTTP/1.1\r\nHost: x\r\n\r\n",
            lambda: b"GET / HTTP/9.9\r\n\r\n",
            lambda: b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 99\r\n\r\n",
            lambda: b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 200 + b"\r\n",
            lambda: b"POST /api/state HTTP/1.1\r\nContent-Length: 99999999\r\n\r\nabc",
            lambda: b"GET /nowplaying.txt\x00.html HTTP/1.1\r\n\r\n",
            # a key too long for civetweb's handshake: more of these than there are places
            lambda: (b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + b"A" * rng.randint(64, 4000) + b"\r\n\r\n"),
        ]
        routes = {8, 10}   # a route asked for in an odd way may be served
        answers = {}
        started = time.monotonic()
        for n in range(1000):
            request = kinds[n % len(kinds)]()
            with socket.create_connection(("127.0.0.1", self.http_port), timeout=10) as s:
                try:
                    s.sendall(request)
                    s.shutdown(socket.SHUT_WR)
                    reply = b""
                    while len(reply) < 100000:
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        reply += chunk
                except OSError:
                    # reset, or closed before our end was shut (ENOTCONN): the server closed it
                    reply = b""
            self.assertNotIn(secret, reply)
            status = reply.split(b" ", 2)[1] if reply.startswith(b"HTTP/1.") and reply.count(b" ") >= 2 else b"closed"
            answers[status] = answers.get(status, 0) + 1
            if status == b"200" and n % len(kinds) not in routes:
                # only a route answers 200, and none of the hostile ones is a route
                self.fail("a hostile request was served: %r" % request[:80])
        print("1000 hostile requests in %.1f s: %s" % (time.monotonic() - started, answers))
        self.assertTrue(set(answers) <= {b"200", b"400", b"404", b"405", b"413", b"414", b"426", b"431", b"501", b"505", b"closed"}, answers)
        self.assertEqual(get(self.http_port, "/api/state")[2], state_before)
        self.assertEqual(data_files(self.viewer), before)
        # still serving, the WebSocket too
        client = Socket(self.http_port)
        self.addCleanup(client.close)
        self.assertIsNotNone(client.first_state(lambda m: True, timeout=5))


class OverlayAddress(ViewerTestCase):
    """Where it listens: this machine only by default, the LAN when asked; what a port in
    use or a foreign address does to the status line; how fast it stops with the window."""

    def setUp(self):
        if subprocess.run(["ip", "link", "show", "tvl-ov0"], capture_output=True).returncode != 0:
            # another address of this namespace, on a veth pair of the test's own (the suite
            # runs in a private network namespace: nothing leaves it)
            subprocess.run(["ip", "link", "add", "tvl-ov0", "type", "veth", "peer", "name", "tvl-ov1"], check=True)
            subprocess.run(["ip", "addr", "add", "10.77.0.1/24", "dev", "tvl-ov0"], check=True)
            subprocess.run(["ip", "addr", "add", "10.77.0.2/24", "dev", "tvl-ov1"], check=True)
            subprocess.run(["ip", "link", "set", "tvl-ov0", "up"], check=True)
            subprocess.run(["ip", "link", "set", "tvl-ov1", "up"], check=True)

    def start(self, files=None, **keys):
        port = free_tcp_port()
        settings = json.loads(overlay_settings(free_udp_port(), port))
        settings.update(keys)
        viewer = Viewer(self.desktop, settings=json.dumps(settings), files=files)
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        return viewer, port

    @staticmethod
    def connects(address, port):
        try:
            with socket.create_connection((address, port), timeout=2) as s:
                s.settimeout(2)
                s.sendall(b"GET /api/state HTTP/1.1\r\nHost: x\r\n\r\n")
                return s.recv(12).startswith(b"HTTP/1.1 200")
        except OSError:
            return False

    def status_colours(self, viewer):
        shot = self.desktop.screenshot()
        x0, y0 = viewer.client_geometry()[:2]
        seen = {}
        for y in range(STATUS_AREA[1], STATUS_AREA[3], 2):
            for x in range(STATUS_AREA[0], STATUS_AREA[2]):
                k = status_colour(shot.pixel(x0 + x, y0 + y))
                if k:
                    seen[k] = seen.get(k, 0) + 1
        return seen, shot

    def expect_red(self, viewer, name):
        seen = [{}]

        def red():
            seen[0], shot = self.status_colours(viewer)
            shot.save(self.artifact(name))
            return seen[0].get("red", 0) > 20

        self.assertTrue(wait_until(red, 15, interval=0.3), "status line not red: %s (%s)" % (seen[0], self.artifact(name)))

    def test_off_by_default(self):
        udp = free_udp_port()
        viewer = Viewer(self.desktop, settings=settings_json(udp))
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        player = Player(viewer, udp)
        self.addCleanup(player.stop)
        player.load(1, "Not For The Stream", "Artist O")
        player.play(1)
        time.sleep(3.0)
        self.assertFalse(self.connects("127.0.0.1", 17380))
        self.assertEqual(sorted(n for n in os.listdir(viewer.data_folder) if n in ("history", "nowplaying.txt")), [])
        with open(os.path.join(viewer.data_folder, "settings_lite.json")) as f:
            self.assertNotIn('"overlayEnabled": true', f.read())

    def test_a_restart_goes_on_with_the_days_set_list(self):
        day = time.strftime("%Y-%m-%d")
        earlier = ('playedAt,deck,title,artist,album,bpm\r\n'
                   '2026-12-14T21:03:05Z,1,"Earlier, one",Artist E,,124.0\r\n'
                   '2026-12-14T21:08:05Z,2,Earlier two,,,0.0\r\n'
                   '2026-12-14T21:13:05Z,1,Cut sho')   # the last run ended in the middle of a line
        viewer, port = self.start(files={"TarrowindViewer/history/%s.csv" % day: earlier.encode()})
        if time.strftime("%Y-%m-%d") != day:
            self.skipTest("midnight passed while the viewer started")
        self.assertTrue(wait_until(lambda: self.connects("127.0.0.1", port), 15))
        history = json.loads(get(port, "/api/history")[2])
        self.assertEqual([(h["playedAt"], h["deck"], h["title"], h["artist"], h["bpm"]) for h in history],
                         [("2026-12-14T21:03:05Z", 1, "Earlier, one", "Artist E", 124.0),
                          ("2026-12-14T21:08:05Z", 2, "Earlier two", "", 0.0)])
        self.assertEqual(get(port, "/history.csv")[2].decode(), earlier.rsplit("\r\n", 1)[0] + "\r\n")

    def test_this_machine_only_by_default_the_lan_when_asked(self):
        viewer, port = self.start()
        self.assertTrue(wait_until(lambda: self.connects("127.0.0.1", port), 15))
        self.assertFalse(self.connects("10.77.0.1", port))
        self.assertFalse(self.connects("10.77.0.2", port))
        seen, _ = self.status_colours(viewer)
        self.assertEqual(seen.get("red", 0), 0, seen)

        # a WebSocket client that never reads holds nothing up
        stuck = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.addCleanup(stuck.close)
        stuck.sendall(b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.assertTrue(stuck.recv(12).startswith(b"HTTP/1.1 101"))

        # the window closes: the server is gone within a bound, and the viewer with it
        closed = time.monotonic()
        viewer.close_window()
        self.assertTrue(wait_until(lambda: not self.connects("127.0.0.1", port), 5, interval=0.01))
        gone = time.monotonic() - closed
        viewer.proc.wait(10)
        print("server gone %.0f ms, the viewer %.0f ms after the close request, a client that does not read connected"
              % (gone * 1000, (time.monotonic() - closed) * 1000))
        self.assertLess(gone, 2.0)
        self.assertLess(time.monotonic() - closed, 5.0)

        lan, lan_port = self.start(overlayAddress="0.0.0.0")
        self.assertTrue(wait_until(lambda: self.connects("10.77.0.1", lan_port), 15))
        self.assertTrue(self.connects("127.0.0.1", lan_port))

    def test_the_page_keeps_its_track_while_the_viewer_restarts_and_connects_again_alone(self):
        port = free_tcp_port()
        udp = free_udp_port()

        def start():
            viewer = Viewer(self.desktop, settings=overlay_settings(udp, port))
            self.addCleanup(viewer.stop)
            viewer.wait_for_window()
            self.assertTrue(wait_until(lambda: self.connects("127.0.0.1", port), 15))
            player = Player(viewer, udp)
            self.addCleanup(player.stop)
            return viewer, player

        viewer, player = start()
        player.load(1, "Before The Restart", "Artist R")
        player.play(1)
        browser = Chromium(self.artifact("overlay-restart-chromium.log"))
        self.addCleanup(browser.close)
        browser.call("Page.navigate", url="http://127.0.0.1:%d/" % port)
        title = lambda: browser.evaluate("document.querySelector('.tvl-title') ? document.querySelector('.tvl-title').textContent : null")
        self.assertTrue(wait_until(lambda: title() == "Before The Restart", 15), title())

        player.stop()
        viewer.stop()
        self.assertFalse(self.connects("127.0.0.1", port))
        # the source shows the last track meanwhile, never a blank page
        time.sleep(1.5)
        self.assertEqual(title(), "Before The Restart")
        self.assertFalse(browser.evaluate("document.querySelector('.tvl-now').classList.contains('tvl-hidden')"))

        viewer, player = start()
        player.load(1, "After The Restart", "Artist R")
        player.play(1)
        self.assertTrue(wait_until(lambda: title() == "After The Restart", 15), title())

    def test_a_port_in_use_or_a_foreign_address_turns_the_status_line_red(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            viewer, _ = self.start(overlayPort=taken.getsockname()[1])
            self.expect_red(viewer, "overlay-port-in-use.png")
            viewer.stop()

        viewer, port = self.start(overlayAddress="10.99.0.1")
        self.expect_red(viewer, "overlay-foreign-address.png")
        self.assertFalse(self.connects("127.0.0.1", port))


if __name__ == "__main__":
    unittest.main()
