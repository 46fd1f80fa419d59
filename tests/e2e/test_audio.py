"""The metronome on a real, paced audio output: PulseAudio with a null sink, recorded from
its monitor while deck-state datagrams step the beat."""
import json
import os
import statistics
import subprocess
import time
import unittest
import wave

from harness import (PULSE_DEVICE_STATE, _die_with_parent, SoundServer, Viewer, ViewerTestCase, deck_state, free_udp_port,
                     settings_json, wait_until)

RATE = 48000
BEAT_SECONDS = 0.5          # 120 BPM
REFRESH_MS = 14
BLOCK_MS = 512 / 44100 * 1000


def read_left(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        channels, width = w.getnchannels(), w.getsampwidth()
    assert width == 2
    values = memoryview(frames).cast("h")
    return [values[i] for i in range(0, len(values), channels)]


def onsets(samples, threshold=3000, quiet_seconds=0.1):
    """Frame indices where sound starts after at least `quiet_seconds` of silence."""
    found, last_loud = [], -10 ** 9
    quiet = int(quiet_seconds * RATE)
    for i, v in enumerate(samples):
        if abs(v) > threshold:
            if i - last_loud > quiet:
                found.append(i)
            last_loud = i
    return found


def is_downbeat(samples, onset):
    """The downbeat click is pitched higher: count zero crossings over 15 ms."""
    window = samples[onset:onset + int(0.015 * RATE)]
    crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
    return crossings > 44   # 1,760 Hz gives about 53, 1,175 Hz about 35


SCHED_FIFO, SCHED_RR = 1, 2


def thread_policies(pid):
    """{thread name: scheduling policy} of the process's threads."""
    result = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        # the fields after the name, from the state on: the policy is the 41st of all
        result[text[text.index("(") + 1:text.rindex(")")]] = int(text.rsplit(")", 1)[1].split()[38])
    return result


class Recorder:
    def __init__(self, sound, path, sink="testsink"):
        self.path = path
        self.proc = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--file-format=wav", "--format=s16le", "--rate=%d" % RATE,
             "--channels=2", "--latency-msec=20", path],
            env=sound.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self.started = time.monotonic()

    def stop(self):
        self.proc.send_signal(2)
        self.proc.wait(10)


class Metronome(ViewerTestCase):
    def setUp(self):
        self.sound = SoundServer(rate=RATE)
        self.addCleanup(self.sound.close)
        self.viewer = Viewer(self.desktop, settings=settings_json(free_udp_port(), audio_device=PULSE_DEVICE_STATE),
                             sound=self.sound)
        self.addCleanup(self.viewer.stop)
        self.viewer.wait_for_window()
        self.assertTrue(wait_until(lambda: self.viewer.proc.pid in self.sound.playing_process_ids(), 15))
        self.origin = self.viewer.client_geometry()[:2]

    def step_beats(self, count, first_beat=1):
        """Deck 1's beat advancing every half second, with the deck's state sent 30 times a
        second as a controlling application does; returns when each beat change was sent."""
        sent = []
        start = time.monotonic() + 0.05
        tick = 1 / 30
        n = 0
        while True:
            now = time.monotonic()
            index = int((now - start) / BEAT_SECONDS)
            if index >= count:
                return sent
            if index >= len(sent):
                sent.append(now)
            beat = (first_beat - 1 + index) % 4 + 1
            self.viewer.send(deck_state(1, 0.25 + 0.001 * n, beat=beat))
            n += 1
            time.sleep(max(0.0, start + n * tick - time.monotonic()))

    def test_clicks_follow_the_selected_decks_beat(self):
        path = self.artifact("metronome.wav")
        os.makedirs(os.path.dirname(path), exist_ok=True)

        # let the device's start-up output drain before anything is judged
        time.sleep(1.5)
        recorder = Recorder(self.sound, path)
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 44 + 4 * RATE // 10, 10)
        record_start = recorder.started

        # nothing selected: beats arrive, nothing sounds
        unselected = self.step_beats(4)
        silent_until = time.monotonic()

        self.viewer.click(780 + 50, 70 + 60)
        time.sleep(0.3)
        # the selection makes deck 1's current beat (4) sound once; then 20 beats from 1
        sent = self.step_beats(21, first_beat=1)
        time.sleep(0.5)
        recorder.stop()

        samples = read_left(path)
        # the capture starts some milliseconds after parec does, so its frame times run a
        # little early: the click that the selection starts may fall just before the mark
        silent_frames = int((silent_until - record_start - 0.1) * RATE)
        self.assertGreater(silent_frames, RATE)
        self.assertLess(max(abs(v) for v in samples[:silent_frames]), 100,
                        "sound before any deck was selected")

        found = onsets(samples[silent_frames:])
        found = [silent_frames + f for f in found]
        # the first onset is the click for the beat that was current at selection time
        self.assertGreaterEqual(len(found), 21, "onsets: %s" % found)
        clicks = found[-21:]
        kinds = ["D" if is_downbeat(samples, f) else "B" for f in clicks]
        self.assertEqual("".join(kinds), "DBBB" * 5 + "D")

        # spacing: each click follows its datagram within one refresh tick plus one block
        # (and the capture's own few milliseconds)
        onset_times = [record_start + f / RATE for f in clicks]
        delays = [o - s for o, s in zip(onset_times, sent[-21:])]
        spread = max(delays) - min(delays)
        self.assertLess(spread * 1000, REFRESH_MS + BLOCK_MS + 10,
                        "delays %s" % ["%.1f" % (d * 1000) for d in delays])
        with open(self.artifact("metronome-delays.txt"), "w") as f:
            f.write("delay from sending to onset (ms, relative to the capture's start): median %.1f, "
                    "min %.1f, max %.1f, spread %.1f over %d beats\n"
                    % (1000 * statistics.median(delays), 1000 * min(delays), 1000 * max(delays),
                       1000 * spread, len(delays)))

        # Both threads that carry the sound run real-time where that is allowed (the tests
        # run as root): on a busy machine the plug-in's one waits behind the process's own
        # share of the CPUs otherwise, and the stream runs dry.
        if os.geteuid() == 0:
            policies = thread_policies(self.viewer.proc.pid)
            for name in ("JUCE ALSA", "threaded-ml"):
                self.assertIn(policies.get(name), (SCHED_FIFO, SCHED_RR), "%s: %s" % (name, policies))


class StreamSetUp(ViewerTestCase):
    """The output opens once: ALSA's pulse plugin sets its stream up twice as a device opens
    (for its parameters, then when prepared). A sink at 48 kHz in 32-bit float, as on many
    desktops, makes the server resample the viewer's 44.1 kHz stream; any further set-up is
    the device opened again or its stream recovered from an underrun."""

    WATCH_SECONDS = 4

    def test_the_stream_is_set_up_once_as_the_output_opens(self):
        # a first run (no settings: the default device) and a stored PulseAudio device
        for case, audio_device in (("first run", None), ("stored device", PULSE_DEVICE_STATE)):
            with self.subTest(case):
                sound = SoundServer(rate=RATE, sample_format="float32le", log_level="info")
                self.addCleanup(sound.close)
                settings = None if audio_device is None else settings_json(free_udp_port(), audio_device=audio_device)
                viewer = Viewer(self.desktop, settings=settings, sound=sound)
                self.addCleanup(viewer.stop)
                viewer.wait_for_window()
                self.assertTrue(wait_until(lambda: viewer.proc.pid in sound.playing_process_ids(), 15))

                opened = sound.stream_setup_times()
                self.assertLessEqual(len(opened), 2, "set-ups as the device opened, at %s s" % opened)
                # waits out the watch unless the device is opened again (two more set-ups); one more
                # is a single underrun, which a machine as loaded as the suite's runs may cause
                wait_until(lambda: len(sound.stream_setup_times()) > len(opened) + 1, self.WATCH_SECONDS)
                later = sound.stream_setup_times()[len(opened):]
                self.assertLessEqual(len(later), 1, "the stream was set up again and again, at %s s" % later)
                viewer.stop()
                sound.close()


# Two ALSA devices that play into two sinks of the test's sound server, so the device
# selector has somewhere to move the output to.
ASOUNDRC = b"""
pcm.tvl_main { type pulse device testsink hint { show on description "Test main sink" } }
pcm.tvl_other { type pulse device othersink hint { show on description "Test other sink" } }
"""
MAIN_SINK_STATE = ('<?xml version="1.0" encoding="UTF-8"?>\n<DEVICESETUP deviceType="ALSA" '
                   'audioOutputDeviceName="Test main sink" audioInputDeviceName="" '
                   'audioDeviceRate="44100.0" audioDeviceBufferSize="512"/>')


class OutputDeviceChoice(ViewerTestCase):
    def test_choosing_another_output_moves_the_click_at_once(self):
        sound = SoundServer(rate=RATE, sinks=("testsink", "othersink"))
        self.addCleanup(sound.close)
        viewer = Viewer(self.desktop, settings=settings_json(free_udp_port(), audio_device=MAIN_SINK_STATE),
                        sound=sound, files={"../.asoundrc": ASOUNDRC})
        self.addCleanup(viewer.stop)
        viewer.wait_for_window()
        self.assertEqual(wait_until(lambda: sound.sink_of_process(viewer.proc.pid), 15), "testsink")

        # open Settings, open the output list, take the entry after the current one
        viewer.click(50, 15)
        wid = viewer.find_window("Settings")
        self.assertIsNotNone(wid)
        # the list is a window of its own: wait for it rather than for a fixed time (two suites
        # at a time on two cores can take longer than half a second to show it)
        def visible_windows():
            return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(viewer.proc.pid)],
                                      env=self.desktop.env, capture_output=True, text=True, timeout=10).stdout.split())
        before = visible_windows()
        for _ in range(3):
            viewer.click(220, 307, wid)
            if wait_until(lambda: visible_windows() - before, 5):
                break
        time.sleep(0.2)
        viewer.xdotool("key", "Down", "Return")
        self.assertTrue(wait_until(lambda: sound.sink_of_process(viewer.proc.pid) == "othersink", 10),
                        "the output did not move")

        # no Save: the clicks go to the new device at once
        viewer.click(780 + 50, 70 + 60)
        path = self.artifact("metronome-other-sink.wav")
        recorder = Recorder(sound, path, "othersink")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 44 + 4 * RATE // 10, 10)
        start = time.monotonic() + 0.05
        for index in range(8):
            time.sleep(max(0.0, start + index * BEAT_SECONDS - time.monotonic()))
            viewer.send(deck_state(1, 0.5, beat=index % 4 + 1))
        time.sleep(0.5)
        recorder.stop()

        # the stream plays into the other sink only (pactl above); its monitor hears the
        # clicks (a loaded machine may drop part of a capture, so not every one is asked for)
        clicks = onsets(read_left(path))
        self.assertGreaterEqual(len(clicks), 4, clicks)
        self.assertEqual(sound.sink_of_process(viewer.proc.pid), "othersink")
        # and nothing was written: only Save stores the device
        with open(os.path.join(viewer.data_folder, "settings_lite.json")) as f:
            self.assertEqual(json.load(f)["audioDevice"], MAIN_SINK_STATE)


if __name__ == "__main__":
    unittest.main()
