#!/usr/bin/env python3
"""Writes docs/images/architecture.svg: the source folders as layers, the way their
dependencies point, and the threads with the layer each runs in.

Plain Python, no packages beyond the standard library:

    python3 tools/docs/architecture_diagram.py [OUTPUT]   (default docs/images/architecture.svg)
"""

import sys
from pathlib import Path
from xml.sax.saxutils import escape

ROOT = Path(__file__).resolve().parents[2]

# colours of the layers; each thread is marked with the colour of the layer it runs in
COLOURS = {
    "gui": "#cfe2f3",
    "engine": "#d9ead3",
    "outputs": "#fff2cc",
    "feed": "#f4cccc",
    "net": "#ead1dc",
    "core": "#eeeeee",
}

# box name -> (x, y, width, height, colour key, title, subtitle)
BOXES = {
    "gui": (20, 60, 736, 54, "gui", "src/gui", "app · main (MainComponent shows the engine) · settingswindow · views"),
    "engine": (20, 144, 736, 54, "engine", "src/engine", "ViewerEngine (owned by the application) · the output registry"),
    "clicks": (20, 234, 116, 46, "outputs", "clicks", "audio device"),
    "link": (144, 234, 116, 46, "outputs", "link", "Link peer"),
    "midi": (268, 234, 116, 46, "outputs", "midi", "device, JACK"),
    "osc": (392, 234, 116, 46, "outputs", "osc", "UDP sender"),
    "overlay": (516, 234, 116, 46, "outputs", "overlay", "HTTP, WebSocket"),
    "setlist": (640, 234, 116, 46, "outputs", "setlist", "files"),
    "feed": (20, 320, 320, 54, "feed", "core/feed", "deck feed · beat tracker · beat ring · hand-over"),
    "net": (436, 320, 320, 54, "net", "core/net", "receiver thread · sockets · reassembly · dispatch"),
    "beatclock": (20, 410, 170, 54, "core", "core/beatclock", "grid · track scale · motion"),
    "text": (200, 410, 110, 54, "core", "core/text", "UTF-8 · decimals"),
    "settings": (318, 410, 110, 54, "core", "core/settings", "store · table"),
    "protocol": (436, 410, 150, 54, "core", "core/protocol", "Deck · Meta · decoding"),
    "storage": (596, 410, 160, 54, "core", "core/storage", "file buffer · writer"),
    "math": (20, 500, 170, 46, "core", "core/math", "line fit"),
    "waveform": (200, 500, 140, 46, "core", "core/waveform", "cache file · loader"),
    "platform": (350, 500, 406, 46, "core", "core/platform", "clock · sleep · files · folders · threads · seqlock"),
}

# dependencies as lines (x1, y1, x2, y2): each from the user's edge to the used one's
ARROWS = [
    (388, 114, 388, 142),   # gui -> engine
    (388, 198, 388, 224),   # engine -> outputs
    (180, 280, 180, 318),   # outputs -> feed
    (436, 347, 342, 347),   # net -> feed
    (105, 374, 105, 408),   # feed -> beatclock
    (511, 374, 511, 408),   # net -> protocol
    (676, 374, 676, 408),   # net -> storage
    (105, 464, 105, 498),   # beatclock -> math
    (170, 464, 380, 498),   # beatclock -> platform
]

# thread, layer colour, where it runs, what it does
THREADS = [
    ("message thread", "gui", "gui, engine", "windows, settings, refresh loop (14 ms; 1 s while idle), waveform loading"),
    ("receiver thread", "net", "core/net", "socket poll, decoding, reassembly; publishes the deck feed and the beat ring"),
    ("cache-file writer", "core", "core/storage", "writes and flushes finished cache files"),
    ("audio device thread", "outputs", "outputs/clicks", "callbacks: beats from the ring, clicks to the frame"),
    ("OpenGL render (one per view)", "gui", "gui/views", "uploads the vertex array once, draws each frame"),
    ("MIDI device sender", "outputs", "outputs/midi", "absolute sleep to each message's time"),
    ("JACK watcher + process callback", "outputs", "outputs/midi", "finds the server; writes each message at its frame"),
    ("OSC sender", "outputs", "outputs/osc", "sleeps to each beat, sends to every target"),
    ("Link thread (+ Link's own)", "outputs", "outputs/link", "owns the Link object, steps the session"),
    ("overlay thread (+ civetweb's)", "outputs", "outputs/overlay", "set list, now playing, WebSocket writes"),
]

WIDTH, HEIGHT = 1320, 610
FONT = "font-family='DejaVu Sans, Arial, sans-serif'"


def text(x, y, s, size=13, weight="normal", anchor="start", fill="#222"):
    return (f"<text x='{x}' y='{y}' {FONT} font-size='{size}' font-weight='{weight}' "
            f"text-anchor='{anchor}' fill='{fill}'>{escape(s)}</text>")


def box(name):
    x, y, w, h, colour, title, subtitle = BOXES[name]
    out = [f"<rect x='{x}' y='{y}' width='{w}' height='{h}' rx='6' fill='{COLOURS[colour]}' stroke='#555'/>"]
    out.append(text(x + w / 2, y + 20, title, 14, "bold", "middle"))
    out.append(text(x + w / 2, y + 38, subtitle, 11, "normal", "middle", "#444"))
    return out


def arrow(x1, y1, x2, y2):
    return (f"<line x1='{x1}' y1='{y1}' x2='{x2}' y2='{y2}' stroke='#333' "
            f"stroke-width='1.6' marker-end='url(#head)'/>")


def svg():
    out = [f"<svg xmlns='http://www.w3.org/2000/svg' width='{WIDTH}' height='{HEIGHT}' viewBox='0 0 {WIDTH} {HEIGHT}'>",
           "<defs><marker id='head' markerWidth='10' markerHeight='8' refX='9' refY='4' orient='auto'>"
           "<path d='M0,0 L10,4 L0,8 z' fill='#333'/></marker></defs>",
           f"<rect width='{WIDTH}' height='{HEIGHT}' fill='white'/>",
           text(20, 32, "Layers: dependencies point down", 17, "bold"),
           text(800, 32, "Threads", 17, "bold")]

    out.append(text(400, 226, "src/outputs: one folder per output, each an OutputModule", 12, "bold", fill="#555"))
    for name in BOXES:
        out += box(name)
    for line in ARROWS:
        out.append(arrow(*line))
    out.append(text(20, 578, "Every core folder may use core/platform; a CTest reads the includes and fails on a cycle between src/ folders.", 11, fill="#444"))

    y = 60
    for name, colour, where, what in THREADS:
        out.append(f"<rect x='800' y='{y}' width='500' height='44' rx='5' fill='{COLOURS[colour]}' stroke='#777'/>")
        out.append(text(810, y + 18, name, 13, "bold"))
        out.append(text(1290, y + 18, where, 11, "normal", "end", "#555"))
        out.append(text(810, y + 35, what, 11, fill="#333"))
        y += 50
    out.append(text(800, y + 14, "The receiver publishes the deck feed; the outputs wait on its generation counter.", 11, fill="#444"))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "docs" / "images" / "architecture.svg"
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(svg(), encoding="utf-8")
    print(f"wrote {target}")


if __name__ == "__main__":
    main()
