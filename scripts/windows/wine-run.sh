#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Runs a Windows program of the cross build under wine, as CTest's emulator and for the
# smoke run: its own wine prefix (made on first use), no wine diagnostics, and the
# program's Windows line ends turned into Unix ones so that CTest and the test scripts
# read its output as they read the Linux programs'. The exit code is the program's.
#
# usage: wine-run.sh WINEPREFIX PROGRAM.exe [ARGS...]
set -uo pipefail
export WINEPREFIX=${1:?usage: wine-run.sh WINEPREFIX PROGRAM [ARGS...]}
shift
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

# Wine's own background processes (its server and services) start with the first
# program of a session and inherit that program's output: CTest, which waits until a
# test's output closes, would wait for them too. So the session is started here, with
# no output, before the program; it lingers a minute after the last program ends. The
# server's own complaints (a protocol error, after which it ends a program with exit
# code 1 and no word) go to WINEPREFIX.server.log.
mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    if [ ! -f "$WINEPREFIX/.orbitick-ready" ]; then
        wineboot -i </dev/null >/dev/null 2>&1 9>&- && wineserver -w 9>&-
        # Debian's wine does not look in fonts-wine's folder: without its fonts the
        # caption buttons that wine draws show as letters.
        cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
        touch "$WINEPREFIX/.orbitick-ready"
    fi
    if wineserver -p60 </dev/null >/dev/null 2>>"$WINEPREFIX.server.log" 9>&-; then
        wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$WINEPREFIX.lock"

wine "$@" | tr -d '\r'
codes=("${PIPESTATUS[@]}")
# Which of the two failed, when the output is lost on the way to the caller.
[ "${codes[1]}" = 0 ] || echo "wine-run.sh: the output filter exited ${codes[1]} (wine: ${codes[0]})" >&2
# Every program that did not end with 0, when the caller keeps a record of them: a
# test that failed without a word can be told from one whose program failed.
if [ "${codes[0]}" != 0 ] && [ -n "${ORBITICK_WINE_EXIT_LOG:-}" ]; then
    echo "$(date +%T) exit ${codes[0]} after ${SECONDS} s: $*" >>"$ORBITICK_WINE_EXIT_LOG"
fi
[ "${codes[0]}" != 0 ] && exit "${codes[0]}"
exit "${codes[1]}"
