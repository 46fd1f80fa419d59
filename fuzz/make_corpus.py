#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora (fuzz/corpus/<target>/): small valid inputs of every
kind, from which the fuzzer mutates. Deterministic; run again only to change the seeds.

    fuzz/make_corpus.py
"""
import hashlib
import json
import os
import struct

import msgpack

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def framed(*datagrams):
    """The datagram fuzzer's input: each datagram preceded by its 16-bit length."""
    return b"".join(struct.pack("<H", len(d)) + d for d in datagrams)


def deck_state(deck, position, beat):
    return b"\x01" + msgpack.packb({
        "Pitch": 0.5, "Position": 12.5, "Position2": 12500.0, "NormalizedPosition": position,
        "BPM": 124.0, "Length": 212.0, "EQLow": struct.unpack("<f", struct.pack("<f", 0.5))[0],
        "EQMid": 0.5, "EQHigh": 0.25, "Deck": deck, "Beat": beat}, use_single_float=False)


def track_info(deck, title):
    return b"\x02" + msgpack.packb({"Deck": deck, "Title": title, "Artist": "Ann \u00c5kesson",
                                    "Album": "Gleise", "FilePath": "/music/a.flac"})


def chunk(name, total, index, payload):
    return b"\x03" + name.encode()[:32].ljust(32, b"\0") + struct.pack("<QI", total, index) + payload


def cache_file(columns, pairs=1, colours=True):
    body = struct.pack("<6i", 1, pairs, 0, 0, 0, columns)
    body += bytes((j * 37 + k) & 0xff for j in range(columns) for k in range(2 * pairs))
    if colours:
        body += b"CLRS" + struct.pack("<i", columns) + bytes((j * 11) & 0xff for j in range(3 * columns))
    return body


def main():
    write("datagram", "deck-state", framed(deck_state(1, 0.25, 3)))
    write("datagram", "track-info", framed(track_info(2, "Caf\u00e9 del Alba")))
    write("datagram", "both-decks", framed(deck_state(1, 0.5, 1), deck_state(2, 0.75, 4),
                                           track_info(1, "One"), track_info(2, "Two")))
    payload = cache_file(40)
    name = hashlib.md5(b"One").hexdigest()
    pieces = [payload[i:i + 100] for i in range(0, len(payload), 100)]
    write("datagram", "chunked-file", framed(*[chunk(name, len(payload), i, p) for i, p in reversed(list(enumerate(pieces)))]))
    write("datagram", "empty-file", framed(chunk("empty", 0, 0, b"")))
    write("datagram", "request-echo", framed(b"\x09"))

    write("cache_file", "g1", struct.pack("<d", 0.5) + cache_file(50))
    write("cache_file", "g4", struct.pack("<d", 0.1) + cache_file(30, pairs=4))
    write("cache_file", "no-colours", struct.pack("<d", 0.9) + cache_file(20, colours=False))
    write("cache_file", "empty", struct.pack("<d", 0.0) + cache_file(0))
    write("cache_file", "dense", struct.pack("<d", 0.5) + cache_file(3000))

    full = {"ipAddress": "127.0.0.1", "listenMulticast": False, "port": 3650, "midiDevice": "",
            "audioDevice": '<?xml version="1.0" encoding="UTF-8"?>\n<DEVICESETUP deviceType="ALSA" '
                           'audioOutputDeviceName="default"/>', "mtGain": 1.0}
    write("settings", "full", json.dumps(full, indent=1).encode())
    write("settings", "partial", b'{ "port": 70000.7, "mtGain": "loud" }')
    write("settings", "old", b'{ "ipAddress": "", "port": 3650, "fps": 60 }')


if __name__ == "__main__":
    main()
