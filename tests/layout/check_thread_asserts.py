#!/usr/bin/env python3
"""Fails when a function declared in a header under the given folder, right after a comment
that names the one thread calling it ("Message thread.", "Receiver thread: ...", "Audio
thread.", "Writer thread;", "Render thread."), asserts nothing of it in its definition: the
message thread by TVL_ASSERT_MESSAGE_THREAD, any other by a OneThread's check().

The parse is deliberately plain: a comment block directly above a declaration, the
definition inline in the header or found as Class::name in a .cpp of the same folder tree.
Comments that name two threads, "Any thread", or a thread only in passing ("restarts the
receiver thread") name no caller and are skipped. Class-level comments are not read."""
import os
import re
import sys

THREADS = r"(message|receiver|audio|writer|sender|render|jack process)"
# the thread named as the caller: a sentence of its own, or "Called on the X thread."
CALLER = re.compile(r"(?:^|[.;:]\s+|\*\s*)(?:(?:called|runs) on\s+)?(?:the\s+)?" + THREADS
                    + r" thread(?: only| alone)?(?:[.;:]|\s+\((?!any))", re.IGNORECASE)
ANY_MENTION = re.compile(THREADS + r" thread", re.IGNORECASE)
SKIPPED_STARTS = ("using ", "typedef ", "static constexpr ", "constexpr ", "class ", "struct ",
                  "enum ", "friend ", "#", "template", "std::function", "return ")


def comment_blocks(lines):
    """(text, index of the line after the block) for each comment block."""
    i = 0
    while i < len(lines):
        s = lines[i].strip()
        if s.startswith("/*"):
            j = i
            while "*/" not in lines[j]:
                j += 1
            yield " ".join(l.strip() for l in lines[i:j + 1]), j + 1
            i = j + 1
        elif s.startswith("//"):
            j = i
            while j + 1 < len(lines) and lines[j + 1].strip().startswith("//"):
                j += 1
            yield " ".join(l.strip() for l in lines[i:j + 1]), j + 1
            i = j + 1
        else:
            i += 1


def strip_templates(text):
    previous = None
    while previous != text:
        previous = text
        text = re.sub(r"<[^<>]*>", "", text)
    return text


def declaration_at(lines, i):
    """The declaration starting at line i, up to its ';' or '{', or None."""
    if i >= len(lines):
        return None
    text = ""
    j = i
    while j < len(lines) and j < i + 6:
        text += " " + lines[j].strip()
        if ";" in lines[j] or "{" in lines[j]:
            break
        j += 1
    text = text.strip()
    if not text or text.startswith(SKIPPED_STARTS):
        return None
    head = strip_templates(re.split(r"[;{]", text)[0])
    m = re.search(r"(~?\w+)\s*\(", head)
    if not m or m.group(1) in ("operator", "JUCE_DECLARE_NON_COPYABLE", "JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR"):
        return None
    if re.search(r"=\s*(0|default|delete)\s*;", text):
        return None
    return m.group(1), text


def enclosing_class(lines, i):
    indent = len(lines[i]) - len(lines[i].lstrip())
    for k in range(i - 1, -1, -1):
        m = re.match(r"^(\s*)(?:class|struct)\s+(\w+)\b", lines[k])
        if m and len(m.group(1)) < indent and not lines[k].rstrip().endswith(";"):
            return m.group(2)
    return None


def body_after(lines, i):
    """The body of the function whose signature starts at line i: from the '{' on the
    signature's line (an inline body) or the first line that is only '{' at its indent."""
    indent = len(lines[i]) - len(lines[i].lstrip())
    start = None
    for k in range(i, min(len(lines), i + 30)):
        stripped = lines[k].strip()
        if k == i and "{" in lines[k] and lines[k].rstrip().endswith("}"):
            return lines[k][lines[k].index("{"):]
        if stripped == "{" and len(lines[k]) - len(lines[k].lstrip()) == indent:
            start = k
            break
        if stripped.endswith(";") and k > i and start is None and "(" not in stripped:
            break
    if start is None:
        return None
    depth = 0
    for k in range(start, len(lines)):
        depth += lines[k].count("{") - lines[k].count("}")
        if depth == 0:
            return "\n".join(lines[start:k + 1])
    return None


def definitions(cpp_files, cls, name):
    found = []
    pattern = re.compile(r"\b" + re.escape(cls) + r"::" + re.escape(name) + r"\s*\(")
    for path, lines in cpp_files:
        for k, line in enumerate(lines):
            if pattern.search(line) and not line.strip().startswith(("//", "*")):
                found.append((path, body_after(lines, k)))
    return found


def asserts(body, thread):
    if thread == "message":
        return "TVL_ASSERT_MESSAGE_THREAD" in body or "JUCE_ASSERT_MESSAGE_THREAD" in body
    return re.search(r"\w+\s*\.\s*check\s*\(\s*\)", body) is not None


def main(src):
    headers, cpp_files = [], []
    for top, _, names in os.walk(src):
        for name in sorted(names):
            path = os.path.join(top, name)
            if name.endswith(".h"):
                headers.append(path)
            elif name.endswith(".cpp"):
                with open(path, encoding="utf-8", errors="replace") as f:
                    cpp_files.append((path, f.read().split("\n")))

    problems, checked = [], 0
    for header in sorted(headers):
        with open(header, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        for text, after in comment_blocks(lines):
            named = {m.group(1).lower() for m in ANY_MENTION.finditer(text)}
            caller = CALLER.search(text)
            if not caller or len(named) != 1:
                continue
            declaration = declaration_at(lines, after)
            if declaration is None:
                continue
            name = declaration[0]
            thread = caller.group(1).lower()
            where = "%s:%d" % (os.path.relpath(header, os.path.dirname(src)), after + 1)
            cls = enclosing_class(lines, after)
            _, text = declaration
            inline = None if re.search(r"^[^{]*;", text) else body_after(lines, after)
            if inline is not None:
                bodies = [(header, inline)]
            elif cls is not None:
                bodies = definitions(cpp_files, cls, name)
            else:
                bodies = []
            label = (cls + "::" if cls else "") + name
            if not bodies or any(body is None for _, body in bodies):
                problems.append("%s: %s (%s thread): no definition found" % (where, label, thread))
                continue
            checked += 1
            for path, body in bodies:
                if not asserts(body, thread):
                    wanted = "TVL_ASSERT_MESSAGE_THREAD" if thread == "message" else "OneThread check()"
                    problems.append("%s: %s says %s thread, but its definition in %s has no %s"
                                    % (where, label, thread.capitalize(), os.path.relpath(path, os.path.dirname(src)), wanted))

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("%d functions whose header names their thread assert it" % checked)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_thread_asserts.py SRC_DIR")
        sys.exit(2)
    sys.exit(main(os.path.abspath(sys.argv[1])))
