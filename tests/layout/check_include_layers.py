#!/usr/bin/env python3
"""Fails when the folders under src/ include each other in a cycle, when the GUI names an
output (it shows the engine and loops over the outputs' interface), or when a folder has a
name that says nothing of what it holds. Each folder is a node; an include of a header in
another folder is an edge from the includer's folder to the header's."""
import os
import re
import sys

VAGUE_NAMES = {"common", "rig", "misc", "util", "utils", "helpers", "stuff"}
# (folders starting with, may not include folders starting with)
FORBIDDEN = [("gui", "outputs" + os.sep)]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folders_and_edges(src):
    roots = [os.path.join(src, "core"), src, os.path.join(src, "gui")]
    files = {}
    for top, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp", ".h.in")):
                files[os.path.join(top, name)] = os.path.relpath(top, src)

    edges = {}
    for path, folder in files.items():
        edges.setdefault(folder, {})
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            candidates = [os.path.join(os.path.dirname(path), included)] + [os.path.join(r, included) for r in roots]
            target = next((os.path.normpath(c) for c in candidates if os.path.normpath(c) in files), None)
            if target is None:
                continue  # a generated header or one outside src/
            other = files[target]
            if other != folder:
                edges[folder].setdefault(other, []).append(os.path.relpath(path, src))
    return edges


def find_cycle(edges):
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    edges = folders_and_edges(os.path.normpath(src))
    problems = []

    for folder in sorted(edges):
        vague = [part for part in folder.split(os.sep) if part in VAGUE_NAMES]
        if vague:
            problems.append(f"folder src/{folder}: '{vague[0]}' says nothing of what it holds")

    for folder in sorted(edges):
        for other, includers in sorted(edges[folder].items()):
            for user, used in FORBIDDEN:
                if folder.startswith(user) and other.startswith(used):
                    problems.append(f"src/{folder} includes src/{other} (first in {includers[0]}): the GUI names no output")

    cycle = find_cycle(edges)
    if cycle:
        steps = []
        for a, b in zip(cycle, cycle[1:]):
            steps.append(f"  src/{a} -> src/{b} (first in {edges[a][b][0]})")
        problems.append("include cycle between folders:\n" + "\n".join(steps))

    for p in problems:
        print(p)
    if not problems:
        print(f"{len(edges)} folders, no include cycle")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
