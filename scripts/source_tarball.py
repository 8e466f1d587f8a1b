#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""The project's source as a release publishes it, ORBITICK-VERSION.tar.gz: every file
git tracks (as it is in the checkout, so uncommitted changes go along and RELEASE.txt
says so) and SOURCE-INFO.txt with the version, the commit and its date, so that
scripts/release.sh builds the same files from the unpacked tarball without git.

From a tree that is no git checkout (an unpacked tarball) it packs that tree again,
but for the build trees and dist/ that a release made in it: the same bytes as the
tarball it came from. Names sorted, dates the commit's, owner root, modes 644 or 755.

usage: source_tarball.py ROOT OUT PREFIX [INFO-FILE]
   INFO-FILE: SOURCE-INFO.txt's content, for a git checkout
"""

import gzip
import io
import os
import subprocess
import sys
import tarfile

INFO = "SOURCE-INFO.txt"


def git_files(root):
    """(path, executable) of every file git tracks that the checkout has."""
    out = subprocess.run(["git", "-C", root, "ls-files", "-s", "-z"], capture_output=True, check=True).stdout
    files = []
    for entry in out.decode().split("\0"):
        if not entry:
            continue
        meta, path = entry.split("\t", 1)
        mode = meta.split()[0]
        if mode == "160000" or not os.path.lexists(os.path.join(root, path)):
            continue  # a submodule, or a file deleted in the checkout
        files.append((path, mode == "100755"))
    return files


def tree_files(root):
    files = []
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            dirs[:] = [d for d in dirs if not (d.startswith("build") or d in ("dist", ".git"))]
        for name in names:
            path = os.path.normpath(os.path.join(rel, name))
            files.append((path, os.access(os.path.join(root, path), os.X_OK)))
    return files


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    root, out, prefix = sys.argv[1:4]
    info = None
    if len(sys.argv) == 5:
        with open(sys.argv[4], "rb") as f:
            info = f.read()
        files = git_files(root) + [(INFO, False)]
    else:
        files = tree_files(root)
        if not any(path == INFO for path, _ in files):
            print(f"{root} is neither a git checkout nor an unpacked source tarball ({INFO})", file=sys.stderr)
            return 1
        with open(os.path.join(root, INFO), "rb") as f:
            info = f.read()
    epoch = int(next(line.split(b":", 1)[1] for line in info.splitlines() if line.startswith(b"source-date-epoch:")))
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for path, executable in sorted(set(files)):
            full = os.path.join(root, path)
            entry = tarfile.TarInfo(f"{prefix}/{path}")
            entry.mtime = epoch
            entry.uid = entry.gid = 0
            entry.uname = entry.gname = "root"
            if path == INFO:
                data = info
            elif os.path.islink(full):
                entry.type = tarfile.SYMTYPE
                entry.linkname = os.readlink(full)
                entry.mode = 0o777
                tar.addfile(entry)
                continue
            else:
                with open(full, "rb") as f:
                    data = f.read()
            entry.mode = 0o755 if executable else 0o644
            entry.size = len(data)
            tar.addfile(entry, io.BytesIO(data))
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as gz:
            gz.write(buffer.getvalue())
    return 0


if __name__ == "__main__":
    sys.exit(main())
