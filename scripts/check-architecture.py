#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""The map of the code holds: every file, class and function that docs/architecture.md
and its picture's source (docs/architecture/layers-and-threads.dot) name exists, and
the layers include only downwards (#include lines: nothing of upgrade/ or app/ in
links/, nothing of app/ in upgrade/).

How a name is recognised:
  - in docs/architecture.md, the code spans (`...`) without spaces; in the .dot file,
    the words of its label="..." texts;
  - a file: a span with a '/' or one that ends in a source file's extension (.cpp, .h,
    .sh, .py, ...). A path is taken from the top of the checkout, or from docs/ (the
    page's own links); a bare file name must be the name of a file somewhere in the
    checkout (or of its .in template: ProductInfo.h). Built files (build/..., ~/...)
    and paths with '…' are not checked;
  - a class or function: Class::member (member must be named in a file that names
    Class), name() (the parentheses dropped), Suite.TestName and Suite.* (GoogleTest's
    names, looked up in tests/), and a single word in CamelCase (MainComponent) or
    lowerCamelCase (checkDevice). Each must be an identifier of the program's sources
    (app, upgrade, links, testing, tests, tools, bench, fuzz); names under juce:: are
    looked up in JUCE's modules, libusb_... and LIBUSB_... in libusb.h (or, for a newer
    version's name, in the sources that use it); CMake's commands in the build files.
  Anything else in a span (numbers, environment settings, snake_case rows) is text.

usage: scripts/check-architecture.py [ROOT]     (default: the checkout this script is in)
Prints each finding as FILE:LINE: NAME (why), then one line of totals; exits 1 when
there is a finding. Run by scripts/lint.sh, whose closing line counts it as one check.
"""

import glob
import os
import re
import sys

from lint_verdict import verdict

PAGE = os.path.join("docs", "architecture.md")
PICTURE = os.path.join("docs", "architecture", "layers-and-threads.dot")
SOURCE_DIRS = ("app", "upgrade", "links", "testing", "tests", "tools", "bench", "fuzz")
SOURCE_EXTENSIONS = (".cpp", ".h", ".c", ".in")
JUCE_MODULES = "/usr/share/juce/modules"
LIBUSB_HEADER = "/usr/include/libusb-1.0/libusb.h"

# Which layer may include which: a file in the key's folder includes none of these.
LAYERS_BELOW_MAY_NOT_INCLUDE = {"links": ("upgrade", "app"), "upgrade": ("app",)}

FILE_EXTENSIONS = (".cpp", ".h", ".c", ".sh", ".py", ".dot", ".md", ".txt", ".in", ".cmake", ".fw",
                   ".sha256", ".supp", ".png", ".json", ".list", ".rules")
NOT_CHECKED_PATHS = ("build/", "build-", "dist/", "~", "$", "/")

IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
CAMEL = re.compile(r"^(?:[A-Z][a-z0-9]+[A-Z]\w*|[A-Z]{2,}[a-z]\w*|[a-z]+[A-Z]\w*)$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
DOT_LABEL = re.compile(r'label\s*=\s*"((?:\\.|[^"\\])*)"')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class Identifiers:
    """The identifiers of a set of files, and which files name each."""

    def __init__(self, paths):
        self.files_of = {}
        for path in paths:
            for name in set(IDENTIFIER.findall(read(path))):
                self.files_of.setdefault(name, set()).add(path)

    def has(self, name):
        return name in self.files_of

    def has_member(self, owner, member):
        return bool(self.files_of.get(owner, set()) & self.files_of.get(member, set()))


def source_files(root, folders, extensions):
    for folder in folders:
        for path in glob.glob(os.path.join(root, folder, "**", "*"), recursive=True):
            if path.endswith(extensions) and os.path.isfile(path):
                yield path


class Universe:
    def __init__(self, root):
        self.root = root
        cmake_files = [os.path.join(root, "CMakeLists.txt")] + list(source_files(root, ("cmake",), (".cmake",)))
        self.project = Identifiers(list(source_files(root, SOURCE_DIRS, SOURCE_EXTENSIONS)) + cmake_files)
        self.tests = Identifiers(source_files(root, ("tests",), SOURCE_EXTENSIONS))
        self._juce = None
        self._libusb = None
        self.basenames = set()
        for folder, subfolders, files in os.walk(root):
            # Build trees and the release's output are made, not written.
            subfolders[:] = [d for d in subfolders if not d.startswith(("build", "dist", ".git"))]
            self.basenames.update(subfolders)
            self.basenames.update(files)

    def juce(self):
        if self._juce is None:
            self._juce = Identifiers(source_files(JUCE_MODULES, ("",), (".h", ".cpp")))
        return self._juce

    def libusb(self):
        if self._libusb is None:
            self._libusb = Identifiers([LIBUSB_HEADER] if os.path.exists(LIBUSB_HEADER) else [])
        return self._libusb

    def file_problem(self, name, page_dir):
        """Why a named file is not there, or None."""
        if "…" in name or name.startswith(NOT_CHECKED_PATHS):
            return None
        path = name.rstrip("/")
        if "/" not in path:
            if path in self.basenames or path + ".in" in self.basenames:
                return None
            return "no file of this name in the checkout"
        for base in (self.root, page_dir):
            if glob.glob(os.path.join(base, path)):
                return None
        return "no such file or folder"

    def name_problem(self, name):
        """Why a named class or function is not there, or None."""
        name = name[:-2] if name.endswith("()") else name
        parts = name.split("::")
        # A newer JUCE's or libusb's name counts where the sources use it (the two
        # compatibility points do, in the branch for the newer version).
        if parts[0] == "juce":
            parts = parts[1:]
            if all(self.project.has(part) for part in parts) and self.project.has_member("juce", parts[0]):
                return None
            known = self.juce()
        elif name.lower().startswith("libusb_"):
            return None if self.libusb().has(name) or self.project.has(name) else "not in libusb.h nor the sources"
        else:
            known = self.project
        if not all(known.has(part) for part in parts):
            missing = [part for part in parts if not known.has(part)]
            where = "JUCE's modules" if known is not self.project else "the sources"
            return f"{', '.join(missing)} not in {where}"
        for owner, member in zip(parts, parts[1:]):
            if not known.has_member(owner, member):
                return f"no file names both {owner} and {member}"
        return None

    def test_problem(self, suite, test):
        if not self.tests.has(suite):
            return f"no test suite {suite} in tests/"
        if test != "*" and not self.tests.has_member(suite, test):
            return f"no test {test} of {suite} in tests/"
        return None


def classify(token):
    """'file', 'test', 'name' or None for a span or a word of the picture."""
    token = token.strip(".,;:()")  if not token.endswith("()") else token
    if not token:
        return None, token
    if "/" in token or token.endswith(FILE_EXTENSIONS):
        return "file", token
    if re.fullmatch(r"[A-Z]\w*\.(?:[A-Z]\w*|\*)", token):
        return "test", token
    if re.fullmatch(r"(?:\w+::)+\w+(?:\(\))?", token):
        return "name", token
    if token.endswith("()") and IDENTIFIER.fullmatch(token[:-2]):
        return "name", token
    if re.fullmatch(r"LIBUSB_\w+|libusb_\w+", token):
        return "name", token
    if CAMEL.match(token):
        return "name", token
    return None, token


def page_names(path):
    """(line, span) of the code spans outside code blocks, without spaces."""
    fence = None
    for number, line in enumerate(read(path).split("\n"), 1):
        match = FENCE.match(line)
        if match:
            fence = match.group(1) if fence is None else (None if line.strip().startswith(fence) else fence)
            continue
        if fence is None:
            for span in CODE_SPAN.finditer(line):
                text = span.group(2).strip()
                if text and not re.search(r"\s", text):
                    yield number, text


def picture_names(path):
    """(line, word) of the words of the picture's labels."""
    text = read(path)
    for match in DOT_LABEL.finditer(text):
        number = text.count("\n", 0, match.start()) + 1
        label = match.group(1).replace("\\n", " ")
        for word in re.findall(r"[\w./:~…*-]+(?:\(\))?", label):
            yield number, word.rstrip(".,:")


def layering(root):
    """(file:line, include, why) of each #include across the layers' line."""
    found = []
    for folder, forbidden in LAYERS_BELOW_MAY_NOT_INCLUDE.items():
        for path in sorted(source_files(root, (folder,), (".cpp", ".h", ".c", ".in"))):
            text = read(path)
            for match in INCLUDE.finditer(text):
                included = match.group(1)
                target = None
                for base in (root, os.path.dirname(path)):
                    candidate = os.path.normpath(os.path.join(base, included))
                    if os.path.exists(candidate) or os.path.exists(candidate + ".in"):
                        target = os.path.relpath(candidate, root)
                        break
                if target is None:
                    continue
                top = target.replace(os.sep, "/").split("/")[0]
                if top in forbidden:
                    line = text.count("\n", 0, match.start()) + 1
                    found.append((f"{os.path.relpath(path, root)}:{line}", included,
                                  f"{folder}/ includes nothing of {' or '.join(f + '/' for f in forbidden)}"))
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    universe = Universe(root)
    findings = []
    checked = 0
    for rel, names in ((PAGE, page_names), (PICTURE, picture_names)):
        path = os.path.join(root, rel)
        page_dir = os.path.dirname(os.path.join(root, PAGE))
        for number, token in names(path):
            kind, token = classify(token)
            if kind is None:
                continue
            checked += 1
            if kind == "file":
                problem = universe.file_problem(token, page_dir)
            elif kind == "test":
                problem = universe.test_problem(*token.split(".", 1))
            else:
                problem = universe.name_problem(token)
            if problem:
                findings.append(f"{rel}:{number}: {token} ({problem})")
    includes = layering(root)
    findings += [f"{where}: #include \"{included}\" ({why})" for where, included, why in includes]

    counts = f"{checked} names in {PAGE} and its picture, the #include lines of links/ and upgrade/"
    return verdict("architecture", findings, counts, "every name exists, every include goes down")


if __name__ == "__main__":
    sys.exit(main())
