#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""Every relative link and image in README.md and docs/*.md must point to a file or
folder that exists, and every #anchor to a heading of the page it names, as GitHub
makes a heading's anchor. Links to other sites (http:, https:, mailto:) are left alone.
Text in code spans and code blocks is not a link.

usage: scripts/check-links.py [ROOT]     (default: the checkout this script is in)
Prints each dead link as FILE:LINE: TARGET (why), then one line of totals; exits 1
when a link is dead. Run by scripts/lint.sh, whose own closing line counts this check
as one.
"""

import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")


def lines_outside_code(text):
    """(line number, line) for every line outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if match:
            if fence is None:
                fence = match.group(1)
            elif line.strip().startswith(fence):
                fence = None
            continue
        if fence is None:
            yield number, line


def slug(heading):
    """GitHub's anchor for a heading: markup dropped, lower case, punctuation other
    than '-' and '_' removed, each space a hyphen."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link keeps its text
    text = re.sub(r"<[^>]+>", "", text)  # HTML tags
    text = text.replace("`", "").replace("*", "")
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path):
    """The anchors of a Markdown file's headings; a repeated one gets -1, -2, ..."""
    seen = {}
    result = set()
    with open(path, encoding="utf-8") as f:
        for _, line in lines_outside_code(f.read()):
            match = HEADING.match(line)
            if not match:
                continue
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else f"{base}-{count}")
    return result


def links(path):
    """(line number, target) of every link and image outside code."""
    with open(path, encoding="utf-8") as f:
        for number, line in lines_outside_code(f.read()):
            for match in LINK.finditer(CODE_SPAN.sub("", line)):
                yield number, match.group(1)


def check(root, page, target, anchor_cache):
    """Why the link is dead, or None."""
    if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
        return None  # another site, or mail
    file_part, _, anchor = target.partition("#")
    if file_part.startswith("/"):
        return "an absolute path; write it relative to the page"
    linked = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
    if not os.path.realpath(linked).startswith(os.path.realpath(root) + os.sep):
        return "outside the repository"
    if not os.path.exists(linked):
        return "no such file"
    if anchor:
        if not linked.endswith(".md"):
            return "an anchor into a file that is not a Markdown page"
        if linked not in anchor_cache:
            anchor_cache[linked] = anchors(linked)
        if anchor not in anchor_cache[linked]:
            return f"no heading with the anchor #{anchor} in {os.path.relpath(linked, root)}"
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    docs = os.path.join(root, "docs")
    pages = [os.path.join(root, "README.md")]
    if os.path.isdir(docs):
        pages += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    checked = failed = 0
    anchor_cache = {}
    for page in pages:
        for number, target in links(page):
            problem = check(root, page, target, anchor_cache)
            checked += 1
            if problem is not None:
                failed += 1
                print(f"{os.path.relpath(page, root)}:{number}: {target} ({problem})")
    if failed:
        print(f"links: {failed} of {checked} links in {len(pages)} pages are dead (above)")
    else:
        print(f"links: {checked} links in {len(pages)} pages, each to a file and heading that exist")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
