#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""docs/support.md quotes every text the program can show, and only those.

What counts as a text the program shows: every string literal in app/, upgrade/ and
links/ (C and C++ sources, comments and preprocessor lines aside), taken together with
what it is joined to by + or <<, unless it is
  - part of a support-log line: inside the call of SupportLog::write or
    writeSupportLogLine;
  - the name of a bootloader step or a phase in the log: inside the call of runStep,
    runPassStep or runPhase (these names must appear on the page in a code span
    instead, as the log writes them);
  - one of the texts in NOT_SHOWN below, each with the reason it never reaches the
    user (file names, ALSA's names, pieces of the log written elsewhere).
So a new literal anywhere in those folders fails the check until the page explains it
or this script says why no one sees it; no marker in the code is needed.

The window's title, the product name the build writes into the program
(set(ORBITICK_PRODUCT_NAME "...") in CMakeLists.txt), counts as a text too.

A text is written as the page quotes it: a part the program fills in at run time
(a libusb text, the support info, the message after "Upgrade failed: ") is `…`; a line
break is `\\n`, as the log writes it; a break at the very start or end (a hint line's
own line) is dropped.

The page quotes a text on a line of the form
    > `TEXT`
(a block-quote line that holds one code span and nothing else). Every such line must
be a text the program has, and every text the program has must have such a line.

usage: scripts/check-messages.py [ROOT]     (default: the checkout this script is in)
Prints each finding as FILE:LINE: TEXT (why), then one line of totals; exits 1 when
there is a finding. Run by scripts/lint.sh, whose closing line counts it as one check.
"""

import glob
import os
import re
import sys

from lint_verdict import verdict

SOURCE_DIRS = ("app", "upgrade", "links")
PAGE = os.path.join("docs", "support.md")

LOG_CALLS = {"SupportLog::write", "writeSupportLogLine"}
NAME_CALLS = {"runStep", "runPassStep", "runPhase"}

# (file, text as the page would quote it) -> why no user sees it. A text listed here for
# a file that no longer has it is reported, not failed.
NOT_SHOWN = {
    ("links/USBBulkComm.cpp", " that came after its time-out"): "part of the drain's line in the support log, quoted in its section",
    ("links/USBBulkComm.cpp", " left in the device before it was opened"): "part of the drain's line in the support log, quoted in its section",
    ("links/USBBulkComm.cpp", " that answered an earlier frame"): "part of the drain's line in the support log, quoted in its section",
    ("upgrade/SharedLogFile.cpp", "The log's lock was held by another copy of the program for over … ms: lines go in without it, and without a roll-over, until it is free"): "a line of the support log, quoted in its section",
    ("upgrade/SharedLogFile.cpp", "The log could not be moved to … (another program may hold one of them): it was emptied and starts again here"): "a line of the support log, quoted in its section",
    ("upgrade/SupportLog.cpp", "XDG_STATE_HOME"): "an environment variable's name",
    ("upgrade/SupportLog.cpp", ".local/state"): "the log's folder (the page gives it in its table)",
    ("upgrade/SupportLog.cpp", "….log"): "the log's file name",
    ("upgrade/SupportLog.cpp", "….old…"): "the older log's file name",
    ("upgrade/SupportLog.cpp", "… … started on …, libusb …"): "the log's first line (a line of the log)",
    ("upgrade/SupportLog.cpp", "\r"): "line breaks, which the log writes \\n",
    ("upgrade/SupportLog.cpp", "\\n"): "line breaks, which the log writes \\n",
    ("upgrade/SupportLog.cpp", "…  …"): "the log line's time stamp and text",
    ("upgrade/FirmwareVersion.cpp", "."): "parsing a version text",
    ("upgrade/FirmwareVersion.cpp", "-"): "parsing a version text",
    ("upgrade/FirmwareVersion.cpp", "beta"): "parsing a version text",
    ("upgrade/FirmwareVersion.cpp", "alpha"): "parsing a version text",
    ("upgrade/FirmwareUpgrader.cpp", "… ms"): "a duration in the log's lines",
    ("upgrade/FirmwareUpgrader.cpp", "took "): "a phase's end in the log's lines",
    ("upgrade/FirmwareUpgrader.cpp", "stopped after "): "a phase's end in the log's lines",
    ("upgrade/FirmwareUpgrader.cpp", "failed after "): "a phase's end in the log's lines",
    ("upgrade/FirmwareImage.cpp", "all checks passed"): "fwimage's verdict, never the program's",
    ("upgrade/FirmwareImage.cpp", "the image is empty"): "fwimage's verdict, never the program's",
    ("upgrade/FirmwareImage.cpp", "the SHA-256 digest differs from the expected one"): "fwimage's verdict",
    ("upgrade/FirmwareImage.cpp", "the size does not match the page count, or the format number is not 1"):
        "fwimage's verdict",
    ("upgrade/FirmwareImage.cpp", "a page number is outside 4 to 127"): "fwimage's verdict",
    ("upgrade/FirmwareImage.cpp", "a page number occurs twice"): "fwimage's verdict",
    ("upgrade/FirmwareImage.cpp", "a page CRC does not match its page data"): "fwimage's verdict",
    ("upgrade/FirmwareImage.cpp", "the image CRC does not match"): "fwimage's verdict",
    ("upgrade/FirmwareImage.cpp", "unknown check"): "fwimage's verdict",
    ("links/MIDISysExComm.h", "Orbitick"): "a MIDI device name searched for",
    ("links/MIDISysExComm.h", "Vorlix II"): "a MIDI device name searched for",
    ("links/MidiDeviceListWatcher.cpp", "/dev/snd/seq"): "ALSA's sequencer device",
    ("links/MidiDeviceListWatcher.cpp", "default"): "ALSA's sequencer name",
    ("links/MidiDeviceListWatcher.cpp", "… device watch"): "the watcher's sequencer client name",
    ("links/MidiDeviceListWatcher.cpp", "announcements"): "the watcher's sequencer port name",
    ("links/MidiDeviceListWatcher.cpp", "JUCE"): "JUCE's sequencer client name",
    ("links/MidiSystem.cpp", "ALSA lib …:…:(…) …"): "an ALSA error, for the log (the page explains the lines)",
    ("links/MidiSystem.cpp", "…: …"): "an ALSA error, for the log",
    ("links/USBBulkComm.cpp", "… C=0x…"): "a support info field (the page explains C=, E=, R=)",
    ("links/USBBulkComm.cpp", "… E=…"): "a support info field (the page explains C=, E=, R=)",
    ("links/USBBulkComm.cpp", "… R=0x…"): "a support info field (the page explains C=, E=, R=)",
    ("links/USBBulkComm.cpp", "….….….…"): "libusb's version for the log's first line",
}

TOKEN = re.compile(
    r"""
     (?P<comment>//[^\n]*|/\*.*?\*/)
    |(?P<pre>^[ \t]*\#(?:\\\n|[^\n])*)
    |(?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
    |(?P<char>'(?:\\.|[^'\\\n])+')
    |(?P<ident>[A-Za-z_]\w*)
    |(?P<number>\.?\d(?:[\w.]|[eEpP][+-])*)
    |(?P<op><<|::|->|[^\s\w])
    |(?P<space>[ \t]+|\n)
    """,
    re.X | re.S | re.M,
)

FILLED_IN = "…"
QUOTE = re.compile(r"^> `([^`]+)`\s*$")
CODE_SPAN = re.compile(r"`([^`]+)`")


def tokens(source):
    """(kind, text, line) of every token outside comments and preprocessor lines."""
    result = []
    line = 1
    for match in TOKEN.finditer(source):
        kind = match.lastgroup
        if kind not in ("comment", "pre", "space"):
            result.append((kind, match.group(), line))
        line += match.group().count("\n")
    return result


ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "'": "'", "\\": "\\", "0": "\0"}


def unquote(literal):
    """The characters a C++ string literal stands for (the escapes the sources use)."""
    body = literal[literal.index('"') + 1 : -1]
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), body)


def skip_operand(toks, i, step):
    """Index just past (step 1) or before (step -1) one operand that is not a literal:
    names, member access, calls and subscripts, up to an operator of the expression."""
    opening, closing = ("(", "[", "{"), (")", "]", "}")
    if step < 0:
        opening, closing = closing, opening
    depth = 0
    while 0 <= i < len(toks):
        text = toks[i][1]
        if text in opening:
            depth += 1
        elif text in closing:
            if depth == 0:
                return i
            depth -= 1
        elif depth == 0 and text in ("+", "<<", ",", ";", "?", ":", "=", "return"):
            return i
        i += step
    return i


def enclosing_call(toks, i):
    """The name called with the parenthesis around token i (Class::name when it is
    qualified), or None when the token is not inside a call's parentheses."""
    depth = 0
    while i > 0:
        i -= 1
        text = toks[i][1]
        if text in (")", "]"):
            depth += 1
        elif text in ("(", "["):
            if depth == 0:
                if text == "(" and i > 0 and toks[i - 1][0] == "ident":
                    name = toks[i - 1][1]
                    if i > 2 and toks[i - 2][1] == "::" and toks[i - 3][0] == "ident":
                        name = toks[i - 3][1] + "::" + name
                    return name
                return None
            depth -= 1
        elif text in ("{", "}", ";") and depth == 0:
            return None
    return None


def literal_group(toks, i):
    """Adjacent literals are one; returns (text, index past them)."""
    text = ""
    while i < len(toks) and toks[i][0] == "string":
        text += unquote(toks[i][1])
        i += 1
    return text, i


def texts_of(path, rel):
    """(line, text, kind) of each joined text in one source file; kind is 'log', 'name'
    or 'shown'."""
    with open(path, encoding="utf-8") as f:
        toks = tokens(f.read())
    found = []
    i = 0
    while i < len(toks):
        if toks[i][0] != "string":
            i += 1
            continue
        start, line = i, toks[i][2]
        parts = []
        if i > 0 and toks[i - 1][1] in ("+", "<<"):
            parts.append(FILLED_IN)
        while True:
            if i < len(toks) and toks[i][0] == "string":
                text, i = literal_group(toks, i)
                parts.append(text)
            else:
                i = skip_operand(toks, i, 1)
                if not parts or parts[-1] != FILLED_IN:
                    parts.append(FILLED_IN)
            if i < len(toks) and toks[i][1] in ("+", "<<"):
                i += 1
                continue
            break
        text = "".join(parts)
        call = enclosing_call(toks, start)
        kind = "log" if call in LOG_CALLS else "name" if call in NAME_CALLS else "shown"
        if text.strip("\n") and text != FILLED_IN:
            found.append((line, text, kind))
    return found


def as_written(text):
    """The text as the page quotes it: breaks at the ends dropped, the others \\n."""
    return text.strip("\n").replace("\n", "\\n")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    shown = {}  # text -> first "file:line" that shows it
    names = {}
    listed = set()
    for folder in SOURCE_DIRS:
        for path in sorted(glob.glob(os.path.join(root, folder, "**", "*.[ch]*"), recursive=True)):
            if not re.search(r"\.(c|cpp|h|hpp)$", path):
                continue
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            for line, text, kind in texts_of(path, rel):
                where = f"{rel}:{line}"
                if kind == "shown":
                    text = as_written(text)
                    if (rel, text) in NOT_SHOWN:
                        listed.add((rel, text))
                    else:
                        shown.setdefault(text, where)
                elif kind == "name":
                    names.setdefault(text, where)

    # The window's title comes from the build (upgrade/ProductInfo.h.in).
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            match = re.match(r'\s*set\(ORBITICK_PRODUCT_NAME\s+"([^"]*)"\)', line)
            if match:
                shown.setdefault(match.group(1), f"CMakeLists.txt:{number}")

    page = os.path.join(root, PAGE)
    with open(page, encoding="utf-8") as f:
        page_lines = f.read().split("\n")
    quoted = {}
    spans = set()
    for number, line in enumerate(page_lines, 1):
        match = QUOTE.match(line)
        if match:
            quoted.setdefault(match.group(1), number)
        spans.update(CODE_SPAN.findall(line))

    findings = []
    for text, where in sorted(shown.items(), key=lambda item: item[1]):
        if text not in quoted:
            findings.append(f"{where}: {text} (shown by the program, not quoted in {PAGE} as > `TEXT`)")
    for text, number in sorted(quoted.items(), key=lambda item: item[1]):
        if text not in shown:
            findings.append(f"{PAGE}:{number}: {text} (quoted in the page, but the program has no such text)")
    for name, where in sorted(names.items(), key=lambda item: item[1]):
        if name not in spans:
            findings.append(f"{where}: {name} (a step or phase name of the log, not named in {PAGE} as `{name}`)")
    for rel, text in sorted(set(NOT_SHOWN) - listed):
        print(f"note: {rel} no longer has {text!r}; its entry in scripts/check-messages.py can go")

    counts = f"{len(shown)} texts the program shows, {len(names)} step and phase names, {len(quoted)} quotes in {PAGE}"
    return verdict("messages", findings, counts, "each text quoted and each quote the program's")


if __name__ == "__main__":
    sys.exit(main())
