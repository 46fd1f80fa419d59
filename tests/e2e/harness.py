"""Runs the real viewer for end-to-end tests: a private X server with a window manager,
a fresh HOME, the program's standard output, screenshots, clicks, UDP peers.

Everything started here is stopped again when the test is done. Nothing here sleeps for
a fixed time to wait for something: it waits for a condition, with a deadline.
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

VIEWER = os.environ.get("TVL_VIEWER", "")
ARTIFACTS = os.environ.get("TVL_ARTIFACTS", "")
REQUEST_PORT = 7000


# Looked up once here: the child of a process with threads (the tests' receivers) must not
# import or load a library between fork and exec, where a lock another thread held at the
# fork is never released (a test hung there on a loaded machine).
_prctl = ctypes.CDLL("libc.so.6", use_errno=True).prctl
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Run in a child before exec: the kernel kills it when the test process goes, so
    nothing outlives a test that was killed (a CTest timeout, say)."""
    _prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def in_private_network():
    """Broadcast and multicast may only be tried where nothing leaves the machine."""
    return os.environ.get("TVL_PRIVATE_NET") == "1"


# A close request ends the program in well under a second: it waits at most 0.3 s for its
# audio device, whose thread may be asleep in the sound server's plug-in. The deadline
# leaves room for a machine whose cores are busy with other work.
EXIT_SECONDS = 5.0


def wait_until(condition, timeout, interval=0.02):
    """Polls `condition` until it returns something true or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def stop_process(proc, timeout=10):
    """Asks `proc` to end, and kills it when it has not within `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desktop:
    """An Xvfb screen with openbox, on a display number the server picks itself."""

    def __init__(self, width=1600, height=900):
        self.procs = []
        # Displays from :100 up: JUCE programs with no DISPLAY (the unit tests) try :0, and
        # must not find this server there.
        number = ""
        for candidate in range(100, 200):
            if os.path.exists(f"/tmp/.X{candidate}-lock") or os.path.exists(f"/tmp/.X11-unix/X{candidate}"):
                continue
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(
                ["Xvfb", f":{candidate}", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=_die_with_parent)
            os.close(write_end)
            with os.fdopen(read_end) as f:
                number = f.readline().strip()
            if number:
                self.procs.append(xvfb)
                break
            xvfb.wait()   # taken meanwhile: try the next one
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)

        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self.procs.append(wm)
        # openbox owns the screen's window-manager selection once it is ready
        if not wait_until(lambda: self._has_window_manager(), 10):
            self.close()
            raise RuntimeError("openbox did not start")

    def _has_window_manager(self):
        result = subprocess.run(["wmctrl", "-m"], env=self.env, capture_output=True, text=True)
        return result.returncode == 0 and "Name:" in result.stdout

    def screenshot(self):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, timeout=20, check=True).stdout
        return Screenshot(data)

    def grab_row(self, x, y, width):
        """The pixels (0xffRRGGBB) of one screen row, read straight from the X server: a few
        milliseconds where a screenshot takes a tenth of a second."""
        if getattr(self, "_x11", None) is None:
            self._x11 = _XRowGrabber(self.display)
        return self._x11.row(x, y, width)

    def screenshot_when(self, condition, timeout=10):
        """The first screenshot for which condition(shot) holds, or the last one taken."""
        shots = []

        def take():
            shots[:] = [self.screenshot()]
            return condition(shots[0])

        wait_until(take, timeout, interval=0.1)
        return shots[0]

    def close(self):
        for p in reversed(self.procs):
            stop_process(p, 5)
        self.procs = []


class _XRowGrabber:
    """libX11 through ctypes: XGetImage of one row of the root window."""

    def __init__(self, display):
        import ctypes

        class XImage(ctypes.Structure):
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                        ("bits_per_pixel", ctypes.c_int)]
        self.ctypes = ctypes
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display %s" % display)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def row(self, x, y, width):
        z_pixmap, all_planes = 2, 0xffffffff
        image = self.x11.XGetImage(self.display, self.root, x, y, width, 1, all_planes, z_pixmap)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            assert image.contents.bits_per_pixel == 32, image.contents.bits_per_pixel
            raw = self.ctypes.string_at(image.contents.data, 4 * width)
        finally:
            self.x11.XDestroyImage(image)
        return [0xff000000 | int.from_bytes(raw[4 * i:4 * i + 3], "little") for i in range(width)]


class Screenshot:
    """A screen as RGB pixels, read from the binary PPM that ImageMagick writes."""

    def __init__(self, ppm):
        self.ppm = ppm
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[pos + 1:]

    def pixel(self, x, y):
        """0xffRRGGBB at screen position (x, y)."""
        i = (y * self.width + x) * 3
        r, g, b = self.pixels[i:i + 3]
        return 0xff000000 | (r << 16) | (g << 8) | b

    def save(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["/usr/bin/convert", "ppm:-", path], input=self.ppm, check=True, timeout=20)


class SoundServer:
    """PulseAudio with one null sink: a real output device, paced like a sound card, whose
    monitor can be recorded. It lives in a runtime folder of its own; a viewer started with
    `env` plays into it through ALSA's pulse plugin."""

    def __init__(self, rate=48000, sinks=("testsink",), log_level=None, sample_format=None):
        """`log_level`: e.g. "info" to have each stream's set-up in the log (`log_path`);
        `sample_format`: the sinks' (e.g. "float32le"; PulseAudio's default otherwise)."""
        self.folder = tempfile.mkdtemp(prefix="tvl-e2e-pulse-")
        self.env = dict(os.environ, HOME=os.path.join(self.folder, "home"),
                        XDG_RUNTIME_DIR=os.path.join(self.folder, "xdg"))
        for key in ("HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700)
        self.env.pop("PULSE_SERVER", None)
        config = os.path.join(self.folder, "pa.pa")
        with open(config, "w") as f:
            for sink in sinks:
                sink_format = f" format={sample_format}" if sample_format else ""
                f.write(f"load-module module-null-sink sink_name={sink} rate={rate}{sink_format} channels=2\n")
            f.write(f"set-default-sink {sinks[0]}\n"
                    "load-module module-native-protocol-unix auth-anonymous=1\n")
        self.log_path = os.path.join(self.folder, "pa.log")
        options = ["--log-level=" + log_level, "--log-time=1"] if log_level else []
        self.proc = subprocess.Popen(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", config,
                                      "--log-target=file:" + self.log_path, *options],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=_die_with_parent)
        if not wait_until(lambda: self.pactl("info") is not None, 10):
            self.close()
            raise RuntimeError("PulseAudio did not start")

    def pactl(self, *args):
        result = subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def sink_of_process(self, pid):
        """The name of the sink the process's stream plays into, or None."""
        sinks = {}
        for line in (self.pactl("list", "short", "sinks") or "").splitlines():
            fields = line.split()
            if len(fields) >= 2:
                sinks[fields[0]] = fields[1]
        sink = None
        for line in (self.pactl("list", "sink-inputs") or "").splitlines():
            line = line.strip()
            if line.startswith("Sink:"):
                sink = sinks.get(line.split(":", 1)[1].strip())
            elif line.startswith("application.process.id = ") and int(line.split("=", 1)[1].strip().strip('"')) == pid:
                return sink
        return None

    def playing_process_ids(self):
        """The process ids of the clients that have a stream open on the server."""
        listing = self.pactl("list", "sink-inputs") or ""
        ids = []
        for line in listing.splitlines():
            line = line.strip()
            if line.startswith("application.process.id = "):
                ids.append(int(line.split("=", 1)[1].strip().strip('"')))
        return ids

    def stream_setup_times(self):
        """Seconds since the server started of each playback stream's set-up ("Requested
        tlength=" in the log; needs `log_level`). ALSA's pulse plugin sets its stream up
        twice as a device opens, then once more each time the stream is recovered."""
        times = []
        with open(self.log_path, errors="replace") as f:
            for line in f:
                if "Requested tlength=" in line:
                    times.append(float(line[1:line.index("|")]))
        return times

    def close(self):
        stop_process(self.proc)
        shutil.rmtree(self.folder, ignore_errors=True)


class UdpListener:
    """Collects every datagram that reaches (address, port), with the sender's address."""

    def __init__(self, address="127.0.0.1", port=REQUEST_PORT):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.settimeout(0.05)
        self.received = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                data, sender = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.received.append((data, sender))

    def datagrams(self):
        with self.lock:
            return list(self.received)

    def clear(self):
        with self.lock:
            self.received.clear()

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def send_udp(port, data, address="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(data, (address, port))


def deck_state(deck, position, beat=1, bpm=120.0):
    """A deck-state datagram: type 1 and a MessagePack map."""
    import msgpack
    return b"\x01" + msgpack.packb({
        "Pitch": 0.0, "Position": position * 240.0, "Position2": position * 240.0,
        "NormalizedPosition": float(position), "BPM": bpm, "Length": 240.0,
        "EQLow": 0.5, "EQMid": 0.5, "EQHigh": 0.5, "Deck": deck, "Beat": beat})


def track_info(deck, title, artist="", album="", file_path=""):
    """A track-info datagram: type 2 and a MessagePack map."""
    import msgpack
    return b"\x02" + msgpack.packb({"Deck": deck, "Title": title, "Artist": artist,
                                    "Album": album, "FilePath": file_path})


def chunk(name, total_size, index, payload):
    """A chunk datagram of a cache file: type 3, the name in 32 zero-padded bytes, the total
    size (64 bits) and the chunk index (32 bits), little-endian, then the payload."""
    import struct
    return b"\x03" + name.encode("utf-8")[:32].ljust(32, b"\0") + struct.pack("<QI", total_size, index) + payload


def transfer(name, payload, chunk_size=4096):
    """A whole cache file as the chunk datagrams that carry it, in order."""
    count = max(1, -(-len(payload) // chunk_size))
    return [chunk(name, len(payload), i, payload[i * chunk_size:(i + 1) * chunk_size]) for i in range(count)]


def cache_file_name(title):
    import hashlib
    return hashlib.md5(title.encode("utf-8")).hexdigest()


def cache_file(samples, colours, pairs=1):
    """A waveform cache file: `samples` two bytes a pair, `pairs` pairs a column, then the
    colour block with `colours`, three bytes (red, green, blue) a column."""
    import struct
    columns = len(samples) // (2 * pairs)
    return (struct.pack("<6i", 0, pairs, 0, 0, 0, columns) + bytes(samples)
            + b"CLRS" + struct.pack("<i", len(colours) // 3) + bytes(colours))


def settings_json(port, ip_address="127.0.0.1", multicast=False, gain=1.0, audio_device="", click_offset_ms=None,
                  predict_beats=None, link_enabled=None):
    """The click and Link keys go in only when given: a file without them must still read as before."""
    settings = {"ipAddress": ip_address, "listenMulticast": multicast, "port": port,
                "midiDevice": "", "audioDevice": audio_device, "mtGain": gain}
    if click_offset_ms is not None:
        settings["clickOffsetMs"] = click_offset_ms
    if predict_beats is not None:
        settings["predictBeats"] = predict_beats
    if link_enabled is not None:
        settings["linkEnabled"] = link_enabled
    return json.dumps(settings)


# The device state JUCE stores for the PulseAudio server reached through ALSA.
PULSE_DEVICE_STATE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                      '<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Playback/recording through '
                      'the PulseAudio sound server" audioInputDeviceName="" audioDeviceRate="44100.0" '
                      'audioDeviceBufferSize="512"/>')


class Viewer:
    """The viewer, started as a user starts it, with HOME in a fresh temporary folder."""

    def __init__(self, desktop, settings=None, extra_env=None, sound=None, files=None, prefix=None, run_as=None,
                 program=None):
        """`prefix`: a command the viewer is started through (it must exec it in the same
        process); `run_as`: (uid, gid) of an unprivileged user the viewer runs as, owning
        its HOME; `program`: a copy of the viewer to start instead of the built one."""
        self.desktop = desktop
        self.home = tempfile.mkdtemp(prefix="tvl-e2e-home-")
        self.config = os.path.join(self.home, ".config")
        self.data_folder = os.path.join(self.config, "TarrowindViewer")
        # the sound server is the test's to start; never one spawned behind its back
        os.makedirs(os.path.join(self.config, "pulse"))
        with open(os.path.join(self.config, "pulse", "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        for relative, data in (files or {}).items():
            path = os.path.join(self.config, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        if settings is not None:
            os.makedirs(self.data_folder, exist_ok=True)
            with open(os.path.join(self.data_folder, "settings_lite.json"), "w") as f:
                f.write(settings)

        env = dict(desktop.env, HOME=self.home)
        env.pop("XDG_CONFIG_HOME", None)
        if sound is not None:
            env["XDG_RUNTIME_DIR"] = sound.env["XDG_RUNTIME_DIR"]
        else:
            env.pop("XDG_RUNTIME_DIR", None)
        env.update(extra_env or {})
        self.port = json.loads(settings).get("port", 3650) if settings else 3650
        argv = [program or VIEWER]
        if run_as is not None:
            uid, gid = run_as
            for folder, subfolders, names in os.walk(self.home):
                for name in [folder] + [os.path.join(folder, n) for n in subfolders + names]:
                    os.chown(name, uid, gid)
            # credentials change in setpriv: the parent-death signal is set again after it
            argv = as_user(uid, gid) + ["--pdeathsig=KILL", "--"] + argv
        if callable(prefix):
            prefix = prefix(self)
        argv = list(prefix or []) + argv
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True,
                                     preexec_fn=_die_with_parent)
        self.lines = []
        self.lines_lock = threading.Lock()
        self.reader = threading.Thread(target=self._read_stdout, daemon=True)
        self.reader.start()
        self.wid = None

    def _read_stdout(self):
        for raw in self.proc.stdout:
            with self.lines_lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def output(self):
        with self.lines_lock:
            return list(self.lines)

    def send(self, data):
        """Sends a datagram to the port the viewer listens on (from its settings)."""
        send_udp(self.port, data)

    def send_to(self, port, data):
        send_udp(port, data)

    def wait_for_output(self, line, count=1, timeout=10):
        return wait_until(lambda: self.output().count(line) >= count, timeout)

    def wait_for_window(self, timeout=30):
        """The id of the viewer's main window once it is mapped. JUCE may replace a window
        while it sets it up, so an id that is gone again is not taken."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            left = max(1, int(deadline - time.monotonic()))
            ids = subprocess.run(["timeout", str(left), "xdotool", "search", "--sync", "--onlyvisible",
                                  "--pid", str(self.proc.pid)],
                                 env=self.desktop.env, capture_output=True, text=True).stdout.split()
            for wid in ids:
                info = subprocess.run(["xwininfo", "-id", wid], env=self.desktop.env, capture_output=True,
                                      text=True, timeout=10)
                if info.returncode == 0 and "IsViewable" in info.stdout:
                    self.wid = wid
                    return wid
            time.sleep(0.05)
        windows = subprocess.run(["wmctrl", "-lp"], env=self.desktop.env, capture_output=True, text=True).stdout
        raise AssertionError("the viewer's window did not appear within %d s (process %s, output %s, windows:\n%s)"
                             % (timeout, "running" if self.proc.poll() is None else "ended with %s" % self.proc.poll(),
                                self.output(), windows))

    def client_geometry(self):
        """(x, y, width, height) of the main window's client area on the screen. Should JUCE
        have replaced the window meanwhile, the new one is looked up."""
        try:
            return self.window_geometry(self.wid)
        except subprocess.CalledProcessError:
            self.wait_for_window()
            return self.window_geometry(self.wid)

    def wait_for_stable_geometry(self, width, height, timeout=10):
        return wait_until(lambda: self.client_geometry()[2:] == (width, height), timeout)

    def click(self, x, y, wid=None):
        """Clicks at (x, y) of window `wid`, the main window by default. Should JUCE have
        replaced the main window since it was found (seen on a loaded machine), the new one
        is looked up and clicked."""
        def run():
            subprocess.run(["xdotool", "mousemove", "--window", wid or self.wid, str(x), str(y), "click", "1"],
                           env=self.desktop.env, check=True, timeout=10, capture_output=True)
        try:
            run()
        except subprocess.CalledProcessError:
            if wid is not None:
                raise
            self.wait_for_window()
            run()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.desktop.env, check=True, timeout=20,
                              capture_output=True, text=True).stdout

    def find_window(self, name, timeout=15):
        """The id of a visible window of the viewer titled exactly `name`, or None."""
        out = subprocess.run(["timeout", str(timeout), "xdotool", "search", "--sync", "--onlyvisible",
                              "--name", "^%s$" % name], env=self.desktop.env, capture_output=True,
                             text=True).stdout.split()
        return out[0] if out else None

    def window_geometry(self, wid):
        info = subprocess.run(["xwininfo", "-id", wid], env=self.desktop.env, capture_output=True,
                              text=True, check=True, timeout=10).stdout
        values = dict(line.strip().partition(":")[::2] for line in info.splitlines() if ":" in line)
        return tuple(int(values[k].strip()) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def move_mouse_away(self):
        subprocess.run(["xdotool", "mousemove", "0", "0"], env=self.desktop.env, check=True, timeout=10)

    def save_port_in_settings(self, wid, port):
        """Replaces the port in the open Settings window `wid` and presses Save."""
        self.click(200, 155, wid)
        self.xdotool("key", "--window", wid, "ctrl+a")
        self.xdotool("type", "--window", wid, "--delay", "30", str(port))
        self.click(200, 265, wid)

    def close_window(self):
        """A polite close request from the window manager, as the title bar's button sends."""
        subprocess.run(["wmctrl", "-i", "-c", self.wid], env=self.desktop.env, check=True, timeout=10)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def thread_ids(self, name):
        tids = []
        for tid in os.listdir(f"/proc/{self.proc.pid}/task"):
            try:
                with open(f"/proc/{self.proc.pid}/task/{tid}/comm") as f:
                    if f.read().strip() == name:
                        tids.append(tid)
            except OSError:
                pass
        return tids

    def thread_cpu_seconds(self, tid):
        with open(f"/proc/{self.proc.pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime are fields 14 and 15 of the line, in clock ticks
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)


def bound_udp_ports():
    """The UDP ports bound in this network namespace."""
    out = subprocess.run(["ss", "-uanH"], capture_output=True, text=True, timeout=10).stdout
    ports = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 4:
            ports.add(int(fields[3].rsplit(":", 1)[1]))
    return ports


def as_user(uid, gid):
    """The start of a command that runs the rest as user `uid`, group `gid`, with no other groups."""
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]


def unprivileged_user(tmp_root):
    """((uid, gid), program, None) to start the viewer as "nobody", or (None, None, why not). The tests run
    as root, for whom permissions stop nothing. Where a folder on the way to the built viewer
    is closed to others, the program and its samples are copied into `tmp_root` first."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return None, None, "needs root and setpriv to start the viewer as another user"
    uid = gid = 65534

    def runnable(path):
        return subprocess.run(as_user(uid, gid) + ["--", "test", "-x", path]).returncode == 0

    program = VIEWER
    if not runnable(program):
        folder = tempfile.mkdtemp(prefix="tvl-e2e-program-", dir=tmp_root)
        os.chmod(folder, 0o755)
        program = os.path.join(folder, os.path.basename(VIEWER))
        shutil.copy2(VIEWER, program)
        resources = os.path.join(os.path.dirname(VIEWER), "Resources")
        if os.path.isdir(resources):
            shutil.copytree(resources, os.path.join(folder, "Resources"))
        if not runnable(program):
            return None, None, f"user {uid} cannot run the viewer even from {folder}"
    return (uid, gid), program, None


class ViewerTestCase(unittest.TestCase):
    """Skips where the viewer was not built; gives each test class its own desktop (of
    `desktop_options`, the Desktop's arguments)."""

    desktop_options = {}

    @classmethod
    def setUpClass(cls):
        if not VIEWER or not os.access(VIEWER, os.X_OK):
            raise unittest.SkipTest("TVL_VIEWER does not name the built viewer")
        for tool in ("Xvfb", "openbox", "xdotool", "wmctrl", "xwininfo", "import"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(f"{tool} is not installed")
        cls.desktop = Desktop(**cls.desktop_options)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    @staticmethod
    def artifact(name):
        # the first suite of a fresh build folder may write before any other made the folder
        folder = ARTIFACTS or tempfile.gettempdir()
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)
