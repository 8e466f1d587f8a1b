#!/usr/bin/env bash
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
# At the end, the wine session of this build's prefix goes too (wine-run.sh starts it).
trap 'WINEPREFIX=$ORBITICK_WIN_BUILD/wineprefix wineserver -k 2>/dev/null
      [ -n "${ORBITICK_XVFB_PID:-}" ] && kill "$ORBITICK_XVFB_PID" 2>/dev/null; true' EXIT
cd "$ORBITICK_WIN_BUILD"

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
ctest --output-on-failure -j"$(nproc)" "${exclude[@]}" "$@"
echo "Screenshot of the Windows program's first paint: $ORBITICK_WIN_BUILD/screenshots/windows-first-paint.png"
