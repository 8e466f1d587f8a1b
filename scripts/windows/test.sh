#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the Windows executable when needed (scripts/windows/build.sh), then runs
# through CTest in that build: the check of the .exe's metadata, every test program
# built for Windows under wine, and the smoke run of the .exe under wine on a virtual
# display. Tests written for Linux alone (those that start Linux programs) are listed
# and left out.
#
# usage: scripts/windows/test.sh [extra ctest arguments]
source "$(dirname "${BASH_SOURCE[0]}")/../setup.sh"
source "$ORBITICK_ROOT/scripts/windows/common.sh"

orbitick_install_packages "${ORBITICK_WIN_BUILD_PACKAGES[@]}" "${ORBITICK_WIN_TEST_PACKAGES[@]}"
"$ORBITICK_ROOT/scripts/windows/build.sh"

# Test programs that touch the GUI need a display under wine too.
orbitick_ensure_display
export WINEPREFIX=$ORBITICK_WIN_BUILD/wineprefix
source "$ORBITICK_ROOT/scripts/windows/wine-env.sh"
declare -F wine >/dev/null || echo "Note: this system does not let wine start without address space" \
    "randomisation (setarch -R): about one start in 8,000 can fail with \"failed to map the shared user data\"."
trap 'wineserver -k 2>/dev/null
      [ -n "${ORBITICK_XVFB_PID:-}" ] && kill "$ORBITICK_XVFB_PID" 2>/dev/null; true' EXIT
cd "$ORBITICK_WIN_BUILD" || exit

# One wine session for the whole run, up before CTest lists the first test and kept
# until the end.
orbitick_start_wine_session || exit 1

# A test runs for Windows when CTest starts it through wine (the emulator, or a
# launcher made by orbitick_program_command), or when it checks the .exe itself.
linux_only=$(ctest -N --show-only=json-v1 | /usr/bin/python3 -c '
import json, re, sys
build, emulator = sys.argv[1], sys.argv[2]
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command", [])
    labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
    windows = "windows" in labels or any(
        part.startswith(emulator) or part.startswith(build + "/launchers/") for part in command)
    if not windows:
        print(test["name"])
' "$ORBITICK_WIN_BUILD" "$ORBITICK_ROOT/scripts/windows/wine-run.sh")

exclude=()
if [ -n "$linux_only" ]; then
    echo "Not run for Windows (tests of Linux programs): $(tr '\n' ' ' <<<"$linux_only")"
    pattern=$(sed 's/[][\\.^$*+?(){}|]/\\&/g' <<<"$linux_only" | paste -sd '|')
    exclude=(-E "^($pattern)\$")
fi
# Twice as many at once as there are cores: under wine most of a GUI test's time is
# JUCE taking its windows down, which waits for a vertical blank the virtual display
# never gives (about 10 s a window), not work.
export ORBITICK_WINE_EXIT_LOG=$ORBITICK_WIN_BUILD/wine-exits.log
rm -f "$ORBITICK_WINE_EXIT_LOG"
code=0
ctest --output-on-failure -j"$(( 2 * $(nproc) ))" "${exclude[@]}" "$@" || code=$?
# After a failure, what tells a program that failed from one that wine ended.
show_if_failed() { # TITLE FILE
    if [ "$code" != 0 ] && [ -s "$2" ]; then echo "$1"; cat "$2"; fi
}
show_if_failed "Windows programs that ended with another code than 0 (the expected ones included):" \
    "$ORBITICK_WINE_EXIT_LOG"
show_if_failed "The wine server's messages:" "$WINEPREFIX.server.log"
echo "Screenshot of the Windows program's first paint: $ORBITICK_WIN_BUILD/screenshots/windows-first-paint.png"
exit "$code"
