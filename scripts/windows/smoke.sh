#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Starts the Windows executable under wine as a user would start it, on an X display
# (Xvfb of its own when there is none) inside a wine virtual desktop, which draws the
# Windows title bar. Passes when the window titled "Upgrade Orbitick Bootloader Step 2"
# appears, and when a click on its close button ends the program with exit code 0.
# The first paint is saved as a screenshot. Wine sees no USB device, so the status
# must read the no-device message: checked when OCR can read the status text at all.
#
# usage: smoke.sh WINEPREFIX orbitick-upgrade.exe SCREENSHOT_DIR
set -uo pipefail

prefix=${1:?usage: smoke.sh WINEPREFIX EXE SCREENSHOT_DIR}
exe=$(readlink -f "${2:?}")
shots=${3:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
title="Upgrade Orbitick Bootloader Step 2"
expected_status='No Orbitick found, please check your USB connection. The device should show "UPG", and have a green light.'
mkdir -p "$shots"
log=$shots/windows-smoke-wine.log
shot=$shots/windows-first-paint.png

xvfb_pid='' app_pid=''
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        WINEPREFIX=$prefix wineserver -k 2>/dev/null   # this prefix's processes: ours alone
        kill "$app_pid" 2>/dev/null
    fi
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -s "$log" ] && { echo "--- wine's output:"; tail -n 20 "$log"; }; exit 1; }
elapsed() { echo "$(( ($(date +%s%N) - started) / 1000000 )) ms"; }

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    fifo=$(mktemp -u); mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r -t 20 display_number <"$fifo"; rm -f "$fifo"
    [ -n "${display_number:-}" ] || fail "Xvfb did not start"
    export DISPLAY=:$display_number
fi

# Plain Xvfb has no window manager: the program runs in a wine virtual desktop of
# its own, where wine draws the native title bar and frame.
desktop=OrbitickSmoke
"$here/wine-run.sh" "$prefix" reg add "HKCU\\Software\\Wine\\AppDefaults\\$(basename "$exe")\\Explorer" \
    /v Desktop /d "$desktop" /f >/dev/null || fail "could not set up the wine prefix"
"$here/wine-run.sh" "$prefix" reg add "HKCU\\Software\\Wine\\Explorer\\Desktops" \
    /v "$desktop" /d 800x600 /f >/dev/null || fail "could not set up the wine prefix"

started=$(date +%s%N)
"$here/wine-run.sh" "$prefix" "$exe" >"$log" 2>&1 &
app_pid=$!

window=
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; fail "the program ended (exit code $?) before its window appeared"; }
    sleep 0.2
done
[ -n "$window" ] || fail "no visible window titled \"$title\" after 60 s"
[ "$(xdotool getwindowname "$window")" = "$title" ] || fail "window title is \"$(xdotool getwindowname "$window")\""
echo "ok    window \"$title\" shown after $(elapsed)"

# Wine does not repaint JUCE's windows after the first paint: one screenshot, taken
# once that paint has surely happened.
sleep 2
read -r x y width height < <(xwininfo -id "$window" | awk '
    /Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
    /Width:/ {w = $2} /Height:/ {h = $2} END {print x, y, w, h}')
import -window root -crop "${width}x${height}+${x}+${y}" +repage "$shot" || fail "no screenshot"
echo "ok    screenshot of the first paint: $shot"

# The status text, read below the title bar. Asserted only when OCR reads text there.
if command -v tesseract >/dev/null; then
    caption=30
    status=$(convert "$shot" -crop "${width}x$((height - caption))+0+${caption}" +repage \
                     -resize 200% -colorspace Gray png:- | tesseract stdin - 2>/dev/null \
             | sed 's/[“”„]/"/g' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
    if [ "$(tr -cd '[:alpha:]' <<<"$status" | wc -c)" -lt 20 ]; then
        echo "note  no status text readable on the screenshot (read: \"$status\"); title checked only"
    elif [[ "$status" == *"$expected_status"* ]]; then
        echo "ok    status reads the no-device message"
    else
        fail "status should read '$expected_status'; OCR read: '$status'"
    fi
else
    echo "note  tesseract is not installed: status text not checked"
fi

# The close button, at the right of the title bar that wine draws.
xdotool mousemove "$((x + width - 14))" "$((y + 12))" click 1
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
done
kill -0 "$app_pid" 2>/dev/null && fail "the program still runs 20 s after its close button was clicked"
wait "$app_pid"; code=$?
app_pid=
[ "$code" = 0 ] || fail "the program ended with exit code $code"
echo "ok    closed by its close button, exit code 0"
