#!/usr/bin/python3
"""When the metronome's clicks sound, on PulseAudio's null sink at 48 kHz (the viewer plays
at 44.1 kHz through ALSA's pulse plugin, as on a desktop), under Xvfb:

  1. event mode: the delay from each beat's datagram to its click, and its spread, over 40
     beats. Sender: this script, deck 1's state at 30 Hz with the beat number stepping every
     0.5 s; each beat's send time is taken just before its datagram goes (beats whose send
     took over 2 ms are left out: the sender was pre-empted and the time is unknown).
  2. prediction, for each sender of the table (tests/e2e/clicktiming.py SENDERS: Position in
     seconds, milliseconds or samples, no Position, no BPM field, 60 Hz up to 4 ms late): the
     error of each click against deck-sim's true beats (--pitch 2.5 at 30 Hz, a tempo that
     does not divide the send interval), over 40 beats after the clock has had 8 (24 without
     a BPM field): median, 95th percentile of |error - median|, largest |error - median|;
     the same datagrams replayed into a beat clock alone (bench/beat_clock_replay), which
     tells the clock's share from the audio path's; then the pitch moves to +8 % (deck-sim's
     --tempo-change AT:8; 5.4 % faster) and the relock time, in beats from the first beat
     after the change to the first from which every further click is within 3 ms of the
     steady median.
  3. stream set-ups: a 60 s click run (prediction on, the first sender) while deck-sim sends
     both decks with their waveform files and two busy loops load the CPUs. PulseAudio logs
     each playback stream's set-up ("Requested tlength="). ALSA's pulse plugin sets its
     stream up twice when the device opens (once for its parameters, again when prepared)
     and once more after each underrun, so the set-ups counted while loaded are the
     underruns. The clicks of this run are timed too, from the 8th beat as in part 2.
  4. files: event mode as in part 1, twice in one run: once alone (the baseline), once while
     deck-sim sends a 16 MiB cache file at full loopback speed every FILE_GAP_SECONDS, each
     under a name of its own, so the viewer completes and stores one file after another.
     The spread is taken about a line fitted through the delays (the recording's clock runs
     some 100 ppm off the monotonic one): max - min and the 95th percentile of |residual|.
     A receiver that waits for the disk holds the beat datagrams behind each file back.
  Parts 1 and 3 also count the set-ups while the device opened (within OPENING_SECONDS of
  the first: two, unless the stream was made again and again as it started) and after. The
  sink runs in 32-bit float, so the server resamples the viewer's stream as on many desktops.

The recording's time base. The sink's monitor is read through a pipe from `parec --raw`,
and each read is noted with its arrival on the monotonic clock. A read that brought frames
up to n arrived no earlier than frame n was rendered, so the origin (monotonic time of
frame 0) is at most arrival - n / rate for every read; the reads that came soonest give
the tightest bound, so the reader's own lateness drops out. While a stream plays the
monitor brings some 70 ppm more frames than the monotonic clock allows (4 ms a minute;
none while idle), so the bound is a line over the recording: through the least value of
each 2 s stretch, lowered until none lies below it (tests/e2e/clicktiming.py). Two things
remain unknown, of opposite sign. The soonest read still took the server's own buffering,
which `pactl list source-outputs` reports as the source output's latency (buffer plus
source): the origin may be up to that much earlier. And the null sink renders ahead of its
clock by up to its latency (`pactl list sinks`, "configured"), its monitor handing frames
on as rendered: a frame may sound up to that much after the bound says. Both are sampled a
few times during the run (median); absolute figures are printed on the bound with that
range. As a cross-check, the event-mode delay less the stream's buffer should come out
near D, about one block. Differences within one recording (spreads, the relock) depend on
none of this.

Usage: bench/click_timing_bench.py [--viewer PATH] [--deck-sim PATH] [--keep FOLDER] [--parts LIST]
[--senders LIST] (after a build). --keep saves each part's recording (left channel), deck-sim's beat log and
the sound server's log in FOLDER; --parts runs some of events,prediction,load,files.
Restarts itself in a private network namespace where one can be made; otherwise it sends
only to 127.0.0.1. Takes about six minutes.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import clicktiming  # noqa: E402
import harness  # noqa: E402
from clicktiming import BeatSender, Capture, DeckSim, click_times, pair_with_beats, percentile  # noqa: E402

SETTLE_SECONDS = 1.5     # a new stream's first blocks come irregularly: nothing is judged in them
LOCK_BEATS = 8
STEADY_BEATS = 40
RELOCK_MS = 3.0
LOAD_SECONDS = 60
SINK_FORMAT = "float32le"
OPENING_SECONDS = 0.2    # a device's opening sets its stream up within a few ms
FILE_BYTES = 16 * 1024 * 1024
FILE_GAP_SECONDS = 1.0
KEEP = None              # --keep
REPLAY = None            # bench/beat_clock_replay, built beside the viewer


def ms(seconds):
    return 1000.0 * seconds


def in_namespace_or_loopback():
    """Re-runs this script in a private network namespace when it is not in one yet and one
    can be made; returns only where the bench is to run."""
    if os.environ.get("TVL_PRIVATE_NET") == "1" or os.environ.get("TVL_BENCH_NO_NETNS") == "1":
        return
    if subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return  # no namespace: everything below sends to 127.0.0.1 only
    env = dict(os.environ, TVL_BENCH_NO_NETNS="1")
    script = '. "$0/scripts/lib/netns.sh" && tvl_in_private_net "$@"'
    sys.exit(subprocess.run(["bash", "-c", script, ROOT, sys.executable, os.path.abspath(__file__), *sys.argv[1:]],
                            env=env).returncode)


def capture_latencies(sound):
    """Seconds: (the source output's "Buffer Latency" plus "Source Latency", the sink's
    configured latency), either None where pactl does not tell."""
    total, found = 0, 0
    for line in (sound.pactl("list", "source-outputs") or "").splitlines():
        line = line.strip()
        for key in ("Buffer Latency:", "Source Latency:"):
            if line.startswith(key):
                total += int(line[len(key):].split()[0])
                found += 1
    sink = None
    for line in (sound.pactl("list", "sinks") or "").splitlines():
        line = line.strip()
        if line.startswith("Latency:") and "configured" in line:
            sink = int(line.rsplit("configured", 1)[1].split()[0]) / 1e6
    return (total / 1e6 if found == 2 else None), sink


class Run:
    """One sound server, its recording and viewers playing into it, all stopped by close()."""

    def __init__(self, desktop, viewer_program, name, log_level=None):
        self.desktop, self.viewer_program, self.name = desktop, viewer_program, name
        self.sound = harness.SoundServer(rate=clicktiming.RATE, log_level=log_level, sample_format=SINK_FORMAT)
        self.capture = Capture(self.sound)
        self.viewers, self.earlier, self.later = [], [], []
        if not self.capture.wait_for_seconds(0.2):
            raise RuntimeError("parec records nothing")

    def start_viewer(self, **click_settings):
        viewer = harness.Viewer(self.desktop, sound=self.sound, program=self.viewer_program,
                                settings=harness.settings_json(harness.free_udp_port(),
                                                               audio_device=harness.PULSE_DEVICE_STATE,
                                                               **click_settings))
        self.viewers.append(viewer)
        viewer.wait_for_window()
        if not harness.wait_until(lambda: viewer.proc.pid in self.sound.playing_process_ids(), 15):
            raise RuntimeError("the viewer opened no stream")
        time.sleep(SETTLE_SECONDS)
        if not clicktiming.select_deck_1(self.desktop, viewer):
            raise RuntimeError("deck 1 could not be selected")
        return viewer

    def note_latency(self):
        earlier, later = capture_latencies(self.sound)
        if earlier is not None:
            self.earlier.append(earlier)
        if later is not None:
            self.later.append(later)

    def absolute(self, seconds):
        """A time on the recording against the true one, in ms, with the range the time base allows."""
        earlier = statistics.median(self.earlier) if self.earlier else float("nan")
        later = statistics.median(self.later) if self.later else float("nan")
        return "%.1f ms (%.1f to %.1f ms as the time base allows)" % (ms(seconds), ms(seconds - earlier),
                                                                     ms(seconds + later))

    def close(self, beat_log=None):
        for v in self.viewers:
            v.stop()
        self.capture.stop()
        if KEEP:
            self.capture.save_wav(os.path.join(KEEP, "click-bench-%s.wav" % self.name))
            if beat_log and os.path.exists(beat_log):
                shutil.copy(beat_log, os.path.join(KEEP, "click-bench-%s-beats.log" % self.name))
                datagrams = os.path.join(os.path.dirname(beat_log), "datagrams.log")
                if os.path.exists(datagrams):
                    shutil.copy(datagrams, os.path.join(KEEP, "click-bench-%s-datagrams.log" % self.name))
            if os.path.exists(self.sound.log_path):
                shutil.copy(self.sound.log_path, os.path.join(KEEP, "click-bench-%s-pulseaudio.log" % self.name))
        self.sound.close()


def stream_setups(sound):
    """(set-ups while the device opened, set-ups after) in the server's log: those within
    OPENING_SECONDS of the first, and the rest."""
    times = sound.stream_setup_times()
    if not times:
        return 0, 0
    opening = sum(1 for t in times if t - times[0] <= OPENING_SECONDS)
    return opening, len(times) - opening


def event_delays(changes, clicks):
    """Per beat change after the first (which starts the deck): its click's delay after the
    datagram, where exactly one click of the right kind came and the send was quick.
    Returns (delays, send times, send durations, left out for a slow send, wrong)."""
    delays, sent, widths, unclear, wrong = [], [], [], 0, 0
    for beat, before, after in changes[1:]:
        heard = [c for c in clicks if before < c[0] < before + 0.45]   # up to the next beat's click
        if len(heard) != 1 or heard[0][1] != (beat == 1):
            wrong += 1
        elif after - before > 0.002:
            unclear += 1
        else:
            delays.append(heard[0][0] - before)
            sent.append(before)
            widths.append(after - before)
    return delays, sent, widths, unclear, wrong


def line_through(sent, delays):
    """(slope, residuals) of the least-squares line of delay against send time."""
    mean_t, mean_d = statistics.fmean(sent), statistics.fmean(delays)
    slope = (sum((t - mean_t) * (d - mean_d) for t, d in zip(sent, delays))
             / sum((t - mean_t) ** 2 for t in sent))
    return slope, [d - (mean_d + slope * (t - mean_t)) for t, d in zip(sent, delays)]


def event_mode(desktop, viewer_program):
    run = Run(desktop, viewer_program, "events", log_level="info")
    try:
        viewer = run.start_viewer(predict_beats=False)
        run.note_latency()
        changes = BeatSender(viewer.port).run(STEADY_BEATS + 1)
        run.note_latency()
        run.capture.wait_until_covers(changes[-1][2] + 0.4)
        clicks = click_times(run.capture)
        buffer = clicktiming.playback_buffer_seconds(run.sound)
        setups = stream_setups(run.sound)
    finally:
        run.close()
    delays, sent, widths, unclear, wrong = event_delays(changes, clicks)
    median = statistics.median(delays)
    # a steady drift of the delay shows as a slope (least squares over the run)
    slope, _ = line_through(sent, delays)
    print("event mode (sender: this script, 30 Hz, a beat every 0.5 s; %d beats timed, %d left out for a slow "
          "send, %d without exactly one click of the right kind):" % (len(delays), unclear, wrong))
    print("  datagram to click: median %s; spread (max - min) %.1f ms, 95th percentile of |delay - median| "
          "%.1f ms" % (run.absolute(median), ms(max(delays) - min(delays)),
                       ms(percentile([abs(d - median) for d in delays], 95))))
    print("  less the stream's buffer (PulseAudio's tlength, %.1f ms): %.1f ms, the viewer's delay D and the "
          "capture's few ms; drift %+.2f ms per minute" % (ms(buffer), ms(median - buffer), 60 * ms(slope)))
    print("  stream set-ups while the device opened: %d, after: %d" % setups)
    print("  per beat, delay - median (ms) / the send's own duration (ms): "
          + " ".join("%.2f/%.2f" % (ms(d - median), ms(w)) for d, w in zip(delays, widths)))


def files_arriving(desktop, viewer_program, deck_sim):
    """Event-mode spread alone, then while 16 MiB files arrive; returns (alone, with files)
    as (max - min, 95th percentile of |residual|) in seconds."""
    import threading
    folder = tempfile.mkdtemp(prefix="tvl-bench-files-")
    source = os.path.join(folder, "source")
    with open(source, "wb") as f:
        f.write(os.urandom(FILE_BYTES))
    figures = {}
    try:
        for with_files in (False, True):
            run = Run(desktop, viewer_program, "files" if with_files else "files-baseline")
            stop, sent_files = threading.Event(), []

            def send_files(port):
                # each under a name of its own: a name already stored is not stored again
                while not stop.is_set():
                    path = os.path.join(folder, "bench%03d.cache" % len(sent_files))
                    os.link(source, path)
                    subprocess.run([deck_sim, "--port", str(port), "--send-file", path],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    sent_files.append(path)
                    stop.wait(FILE_GAP_SECONDS)

            try:
                viewer = run.start_viewer(predict_beats=False)
                sender = threading.Thread(target=send_files, args=(viewer.port,)) if with_files else None
                if sender:
                    sender.start()
                try:
                    changes = BeatSender(viewer.port).run(STEADY_BEATS + 1)
                finally:
                    stop.set()
                    if sender:
                        sender.join()
                run.capture.wait_until_covers(changes[-1][2] + 0.4)
                clicks = click_times(run.capture)
                cache = os.path.join(viewer.data_folder, "cache")
                stored = len(os.listdir(cache)) if os.path.isdir(cache) else 0
            finally:
                run.close()
            delays, sent, _, unclear, wrong = event_delays(changes, clicks)
            _, residuals = line_through(sent, delays)
            spread, p95 = max(residuals) - min(residuals), percentile([abs(r) for r in residuals], 95)
            figures[with_files] = (spread, p95)
            print("files: event mode %s (%d beats timed, %d left out for a slow send, %d without exactly one click "
                  "of the right kind): about a line through the delays, spread (max - min) %.1f ms, 95th percentile "
                  "of |residual| %.1f ms; median delay %.1f ms"
                  % ("while %d files of 16 MiB arrived, %d of them stored" % (len(sent_files), stored)
                     if with_files else "alone", len(delays), unclear, wrong, ms(spread), ms(p95),
                     ms(statistics.median(delays))))
            print("  residuals (ms): " + " ".join("%.1f" % ms(r) for r in residuals))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    alone, loaded = figures[False], figures[True]
    print("files: with files / alone: spread %.2f, 95th percentile %.2f"
          % (loaded[0] / alone[0], loaded[1] / alone[1] if alone[1] > 0 else float("nan")))
    return alone, loaded


def errors_against(beats, clicks, period):
    """Per beat: click - true beat, or None where the beat has no click or more than one."""
    paired, stray = pair_with_beats(clicks, beats, period)
    return [p[0][0] - t if len(p) == 1 else None for (_, t), p in zip(beats, paired)], paired, stray


def describe(errors, paired, indices):
    """Median, 95th percentile and largest |error - median| of the beats with one click."""
    good = [errors[i] for i in indices if errors[i] is not None]
    median = statistics.median(good)
    deviations = [abs(e - median) for e in good]
    missing = sum(1 for i in indices if not paired[i])
    doubled = sum(1 for i in indices if len(paired[i]) > 1)
    return median, percentile(deviations, 95), max(deviations), len(good), missing, doubled


def per_beat(errors, indices):
    return " ".join("-" if errors[i] is None else "%.1f" % ms(errors[i]) for i in indices)


def clock_alone(deck_sim_folder, from_beat=LOCK_BEATS):
    """The same datagrams replayed into a beat clock (bench/beat_clock_replay): the clock's own
    share of the error, without the audio path and the recording."""
    replay = REPLAY or ""
    datagrams, beats = (os.path.join(deck_sim_folder, n) for n in ("datagrams.log", "beats.log"))
    if not (os.access(replay, os.X_OK) and os.path.exists(datagrams)):
        return "(beat_clock_replay not built)"
    out = subprocess.run([replay, datagrams, beats, "1", str(from_beat)], capture_output=True, text=True).stdout
    last = out.strip().splitlines()[-1] if out.strip() else ""
    return last.split(": ", 1)[1] if last.startswith("from beat") else "(no prediction)"


def prediction(desktop, viewer_program, deck_sim, sender, sender_args):
    run = Run(desktop, viewer_program, "prediction-" + "".join(c if c.isalnum() else "-" for c in sender.lower()))
    folder = tempfile.mkdtemp(prefix="tvl-bench-clicks-")
    # the change comes after the steady beats; 30 more beats to see the relock
    at = (LOCK_BEATS + STEADY_BEATS + 1.5) * 60 / (124 * 1.025)
    total = LOCK_BEATS + STEADY_BEATS + 2 + 30
    try:
        viewer = run.start_viewer(predict_beats=True)
        run.note_latency()
        sim = DeckSim(deck_sim, viewer.port, ["--rate", "30", "--track-seconds", "0", "--no-cache-files",
                                              "--pitch", "2.5", "--tempo-change", "%.3f:8" % at, *sender_args], folder)
        try:
            # one beat more: the last one's datagram goes at the tick after its logged time
            if not sim.wait_for_beats(total + 1, total * 0.6 + 20):
                raise RuntimeError("deck-sim logged %d of %d beats" % (len(sim.beats()), total))
            run.note_latency()
        finally:
            sim.stop()
        beats = sim.beats()[:total]
        run.capture.wait_until_covers(beats[-1][1] + 0.4)
        clicks = [c for c in click_times(run.capture) if c[0] > sim.launched]
        alone = clock_alone(folder, clicktiming.judged_from(sender, LOCK_BEATS))
    finally:
        run.close(os.path.join(folder, "beats.log"))
        shutil.rmtree(folder, ignore_errors=True)

    times = [t for _, t in beats]
    intervals = [b - a for a, b in zip(times, times[1:])]
    change = next(i + 1 for i in range(1, len(intervals)) if abs(intervals[i] - intervals[i - 1]) > 1e-4)
    errors, paired, stray = errors_against(beats, clicks, intervals[-1])
    first = clicktiming.judged_from(sender, LOCK_BEATS)
    steady = range(first, LOCK_BEATS + STEADY_BEATS)
    median, p95, largest, count, missing, doubled = describe(errors, paired, steady)
    print("prediction, sender \"%s\" (deck-sim --pitch 2.5 %s, 127.1 BPM; beats %d-%d, %d with one click, %d without, "
          "%d clicked twice):" % (sender, " ".join(sender_args), steady[0], steady[-1], count, missing, doubled))
    print("  click - true beat: median %s; |error - median|: 95th percentile %.1f ms, largest %.1f ms"
          % (run.absolute(median), ms(p95), ms(largest)))
    print("  the clock alone (the same datagrams replayed, from beat %d to the end): %s" % (first, alone))
    print("  per beat from the first (ms): " + per_beat(errors, range(0, change)))

    relock = next((k for k in range(change, len(beats))
                   if all(e is not None and abs(e - median) <= RELOCK_MS / 1000 for e in errors[k:])), None)
    after = range(change, len(beats))
    print("  after the tempo change (--tempo-change AT:8, the pitch from +2.5 %% to +8 %%, %.1f %% faster; first beat "
          "after it: %d): relock after %s beats (every click from then on within %.0f ms of the steady median); "
          "errors (ms): %s" % (100 * (intervals[change - 2] / intervals[-1] - 1), change,
                               "no" if relock is None else relock - change, RELOCK_MS, per_beat(errors, after)))
    print("  clicks at no beat: %d, at %s ms after deck-sim's launch (its first deck state brings a beat number)"
          % (len(stray), ", ".join("%.0f" % ms(c - sim.launched) for c, _ in stray) or "-"))
    return p95


def count_setups(path, start=0):
    with open(path, "rb") as f:
        f.seek(start)
        return f.read().count(b"Requested tlength=")


def under_load(desktop, viewer_program, deck_sim, sender_args):
    run = Run(desktop, viewer_program, "load", log_level="info")
    folder = tempfile.mkdtemp(prefix="tvl-bench-clicks-")
    busy = []
    try:
        viewer = run.start_viewer(predict_beats=True)
        before_load = os.path.getsize(run.sound.log_path)
        # both decks with their waveforms drawn; the cache files go where this viewer reads them
        # the prediction part's tempo: at 124 BPM (no pitch) two beats are 29.03 datagram
        # intervals, so the beat numbers narrow the phase by 1 ms every two beats, loaded or not
        sim = DeckSim(deck_sim, viewer.port, ["--rate", "30", "--track-seconds", "0", "--pitch", "2.5", *sender_args],
                      folder, home=viewer.home)
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=harness._die_with_parent)
                for _ in range(2)]
        try:
            deadline = time.monotonic() + LOAD_SECONDS
            while time.monotonic() < deadline:
                time.sleep(min(5.0, max(0.0, deadline - time.monotonic())))
                run.note_latency()
        finally:
            for p in busy:
                p.kill()
                p.wait()
            sim.stop()
        # after the clock has had time to lock; figures from the 8th beat are given besides
        all_beats = sim.beats()
        beats = [b for b in all_beats if b[1] > sim.launched + 4]
        run.capture.wait_until_covers(beats[-1][1] + 0.4)
        clicks = [c for c in click_times(run.capture) if c[0] > beats[0][1] - 0.2]
        setups, during = count_setups(run.sound.log_path), count_setups(run.sound.log_path, before_load)
        alone = clock_alone(folder)
        opening_setups = stream_setups(run.sound)
    finally:
        run.close(os.path.join(folder, "beats.log"))
        shutil.rmtree(folder, ignore_errors=True)

    period = statistics.median(b[1] - a[1] for a, b in zip(beats, beats[1:]))
    errors, paired, stray = errors_against(beats, clicks, period)
    median, p95, largest, count, missing, doubled = describe(errors, paired, range(len(beats)))
    locked = [i for i, b in enumerate(beats) if b in all_beats[LOCK_BEATS:]]
    _, p95_locked, largest_locked, _, _, _ = describe(errors, paired, locked)
    print("under load (%d s, deck-sim sending both decks with waveforms at 127.1 BPM (%s), two busy loops, prediction "
          "on):" % (LOAD_SECONDS, " ".join(sender_args) or "Position in seconds"))
    print("  stream set-ups (\"Requested tlength=\" in PulseAudio's log): %d in all, %d of them while loaded "
          "(the underruns; the plugin's opening makes two)" % (setups, during))
    print("  stream set-ups while the device opened: %d, after: %d" % opening_setups)
    print("  %d beats: %d with one click, %d without, %d clicked twice, %d clicks at no beat; |error - median|: "
          "95th percentile %.1f ms, largest %.1f ms" % (len(beats), count, missing, doubled, len(stray), ms(p95),
                                                        ms(largest)))
    print("  from the %dth beat on: |error - median| 95th percentile %.1f ms, largest %.1f ms; the clock alone (the same "
          "datagrams replayed): %s" % (LOCK_BEATS, ms(p95_locked), ms(largest_locked), alone))
    print("  beats without a click (s after launch): %s; clicks at no beat: %s"
          % (" ".join("%.2f" % (t - sim.launched) for (_, t), p in zip(beats, paired) if not p) or "none",
             " ".join("%.2f" % (c - sim.launched) for c, _ in stray) or "none"))
    print("  per beat (ms, '-': none or two): " + per_beat(errors, range(len(beats))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--viewer", default=os.path.join(ROOT, "build", "bin", "TarrowindViewerLite"))
    parser.add_argument("--deck-sim", default=os.path.join(ROOT, "build", "bin", "deck-sim"))
    parser.add_argument("--keep", metavar="FOLDER")
    parser.add_argument("--parts", default="events,prediction,load,files",
                        help="which parts to run, comma-separated (default: all four)")
    parser.add_argument("--senders", default=",".join(name for name, _ in clicktiming.SENDERS),
                        help="the senders the prediction part runs, comma-separated, from: %s (default: all); the "
                             "load part takes the first" % ", ".join(name for name, _ in clicktiming.SENDERS))
    options = parser.parse_args()
    parts = set(options.parts.split(","))
    table = dict(clicktiming.SENDERS)
    senders = [name.strip() for name in options.senders.split(",") if name.strip()]
    if not senders or any(name not in table for name in senders):
        sys.exit("--senders takes: %s" % ", ".join(table))
    if not parts <= {"events", "prediction", "load", "files"}:
        sys.exit("--parts takes events, prediction, load and files")
    global KEEP, REPLAY
    REPLAY = os.path.join(os.path.dirname(os.path.abspath(options.viewer)), "beat_clock_replay")
    if options.keep:
        KEEP = os.path.abspath(options.keep)
        os.makedirs(KEEP, exist_ok=True)
    for program in (options.viewer, options.deck_sim):
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built" % program)
    in_namespace_or_loopback()
    print("network: %s" % ("a private namespace" if harness.in_private_network() else "127.0.0.1 only"))

    desktop = harness.Desktop()
    try:
        if "events" in parts:
            event_mode(desktop, options.viewer)
        if "prediction" in parts:
            rows = [(name, prediction(desktop, options.viewer, options.deck_sim, name, table[name])) for name in senders]
            print("prediction per sender, |click - true beat - median| 95th percentile from the judged beat on: "
                  + "; ".join("%s %.1f ms" % (name, ms(p95)) for name, p95 in rows))
        if "load" in parts:
            under_load(desktop, options.viewer, options.deck_sim, table[senders[0]])
        if "files" in parts:
            files_arriving(desktop, options.viewer, options.deck_sim)
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
