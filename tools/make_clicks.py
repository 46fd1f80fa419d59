#!/usr/bin/env python3
"""Writes the metronome's two click samples (resources/audio/beat.wav and downbeat.wav).

Both are short decaying sine bursts, 16-bit mono at 44.1 kHz: the downbeat higher and
louder than the beat, so the bar's first beat stands out. The output is deterministic;
run it again only to change the sound, then commit the files.

    tools/make_clicks.py [output folder]
"""
import math
import os
import struct
import sys
import wave

RATE = 44100


def click(frequency, seconds, peak, decay):
    frames = int(RATE * seconds)
    attack = int(RATE * 0.0005)  # half a millisecond of fade-in: no step at the onset
    out = bytearray()
    for n in range(frames):
        t = n / RATE
        envelope = math.exp(-t / decay) * min(1.0, n / attack if attack else 1.0)
        # a fade over the last 2 ms so the end is silent, not cut off
        envelope *= min(1.0, (frames - 1 - n) / (RATE * 0.002))
        value = peak * envelope * math.sin(2.0 * math.pi * frequency * t)
        out += struct.pack("<h", max(-32767, min(32767, round(value * 32767))))
    return bytes(out)


def write(path, data):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "audio")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "downbeat.wav"), click(1760.0, 0.060, 0.90, 0.012))
    write(os.path.join(folder, "beat.wav"), click(1175.0, 0.045, 0.70, 0.009))


if __name__ == "__main__":
    main()
