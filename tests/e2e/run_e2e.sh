#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The real program, end to end, under X: the unmodified executable with the libusb
# double preloaded and a simulated Orbitick on its bus, clicked with xdotool as a user
# would, with a screenshot of every state. This machine has no MIDI, so a full upgrade
# ends with the reconnect failure.
#
#   run_e2e.sh APP LIBUSB_DOUBLE CLOSE_WINDOW FIRMWARE OUTDIR
set -u
app=$1 double=$2 closer=$3 firmware=$4 out=$5
here=$(cd "$(dirname "$0")" && pwd)
title="Upgrade Orbitick Bootloader Step 2"
mkdir -p "$out"; rm -f "$out"/*.png "$out"/*.report*
failures=0
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; true' EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }


# xwd only reads the screen; ImageMagick's import grabs the server, which upsets
# JUCE's modal progress window.
shot() { xwd -root -silent | convert xwd:- "png:$out/$1.png" 2>/dev/null || fail "screenshot $1"; }

# Each scenario gets an X server of its own, as fresh as a desktop session: what one
# run leaves on a server (atoms, properties) must not change how the next one behaves.
source "$here/../../scripts/xvfb.sh"
xvfb=
fresh_display() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    start_xvfb 150 199 || { fail "no free display for Xvfb"; return 1; }
    xvfb=$XVFB_PID
    "$closer" --intern || fail "cannot reach the display"
}

start_app() { # scenario [delay-us]
    fresh_display
    rm -rf "$out/state/$1"
    ORBITICK_SIM=$1 ORBITICK_SIM_DELAY_US=${2:-0} ORBITICK_SIM_REPORT="$out/$1.report" XDG_STATE_HOME="$out/state/$1" \
        LD_PRELOAD="$double" "$app" >"$out/$1.log" 2>&1 &
    pid=$!
    # Polled rather than --sync: xdotool gives up when another window vanishes mid-search.
    # The main window appears once, complete, after the first device check: any other
    # window of this title seen on the way (a small blank one replaced later, say) is a
    # fault the user would see flash up.
    window=
    local geometry='' w seen=''
    for _ in $(seq 400); do # 20 s: a sanitizer build on a busy machine starts slowly
        sleep 0.05
        w=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$title\$" 2>/dev/null | tail -1)
        [ -n "$w" ] || continue
        case " $seen " in *" $w "*) ;; *) seen="$seen $w" ;; esac
        geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null | awk '/Geometry/ {print $2}')
        if [ "$geometry" = 500x300 ]; then window=$w; break; fi
    done
    [ -n "$window" ] || { fail "$1: no 500x300 window titled \"$title\" (last seen: ${geometry:-none})"; kill -9 "$pid"; return 1; }
    sleep 0.5
    # Still the same single window once the start-up has settled.
    w=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$title\$" 2>/dev/null | tr '\n' ' ')
    [ "$seen" = " $window" ] && [ "$w" = "$window " ] ||
        fail "$1: the main window was not shown once: seen$seen, now ${w:-none}"
}

# Waits for a visible window with this exact title; one program runs at a time. (JUCE
# puts no _NET_WM_PID on its message boxes, and xdotool's exit code does not say
# whether it found anything: only its output does.)
wait_for_window() { # title seconds
    local end=$((SECONDS + $2))
    while [ $SECONDS -lt $end ]; do
        [ -n "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
        sleep 0.3
    done
    return 1
}

# There is no window manager here to stack a modal window above the main window:
# raise it as one would, so that the screenshot shows what a user sees.
raise() {
    local w; w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$w" ] && xdotool windowraise "$w"
    sleep 0.5
}

click_button() { xdotool mousemove --window "$window" 250 255 click 1; }

# A modal box blocks the main window; Return presses its one button.
dismiss_box() {
    local box; box=$(xdotool search --onlyvisible --name '^Orbitick Upgrade$' 2>/dev/null | head -1)
    [ -n "$box" ] || { fail "$1: no warning box titled \"Orbitick Upgrade\""; return; }
    xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
    xdotool key --window "$box" Return; sleep 0.5
}

close_and_expect_zero() {
    "$closer" "$window"
    local waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
    if kill -0 "$pid" 2>/dev/null; then fail "$1: still running 10 s after the close button"; kill -9 "$pid"; fi
    wait "$pid"; local rc=$?
    [ $rc = 0 ] || fail "$1: exit code $rc after the close button"
}

# The support log that the scenario's run left, as support staff read it: every line
# must carry a timestamp; compared without them, durations as "N ms".
expect_support_log() { # scenario, expected lines on stdin
    local file="$out/state/$1/orbitick-upgrade/orbitick-upgrade.log" expected actual
    expected=$(cat)
    [ -f "$file" ] || { fail "$1: no support log at $file"; return; }
    grep -Evq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2})  ' "$file" &&
        fail "$1: support log lines without a timestamp"
    actual=$(sed -E 's/^[^ ]+  //; s/[0-9]+ ms/N ms/g' "$file")
    # Without an ALSA sequencer (as here and in CI) the MIDI lists cannot be read: said
    # once, right after the start line, in ALSA's own words.
    if [ ! -e /dev/snd/seq ]; then
        [[ $(sed -n 2p <<<"$actual") == "The MIDI device lists could not be read: "*/dev/snd/seq* ]] ||
            fail "$1: no line for the unreadable MIDI lists after the start line"
        actual=$(sed 2d <<<"$actual")
    fi
    [ "$actual" = "$expected" ] && return
    fail "$1: support log differs (< expected, > written):"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
}
started_line="orbitick-upgrade 1.0.0 started on Linux, libusb 1.0.27.11882"
no_device_line='Device check: No Orbitick found, please check your USB connection.\nThe device should show "UPG", and have a green light.'

report_value() { awk -v k="$2" '$1 == k { $1 = ""; sub(/^ /, ""); print }' "$out/$1.report"; }


# 1. No device.
if start_app none; then
    shot 01-no-device
    close_and_expect_zero none
    [ "$(report_value none frames)" = 0 ] || fail "none: frames on the bus"
    printf '%s\n' "$started_line" "$no_device_line" | expect_support_log none
fi

# 2. A bootloader of another device: one device-type query, then the wrong-device text.
if start_app wrong-type; then
    shot 02-wrong-device
    close_and_expect_zero wrong-type
    [ "$(report_value wrong-type codes)" = 16 ] || fail "wrong-type: frames $(report_value wrong-type codes)"
    printf '%s\n' "$started_line" \
        'Device check: Wrong device connected, please connect a Orbitick only (this is not for Vorlix II!)' |
        expect_support_log wrong-type
fi

# 3. A ready bootloader: Upgrade, the progress window, and without MIDI the reconnect failure.
if start_app ready 1500; then
    shot 03-ready
    click_button
    sleep 2.5
    wait_for_window "Upgrade in progress" 1 || fail "ready: no window titled \"Upgrade in progress\" during the run"
    raise "Upgrade in progress"; shot 04-upgrading
    wait_for_window "Orbitick Upgrade" 60 || fail "ready: no result within 60 s"
    raise "Orbitick Upgrade"; shot 05-reconnect-failed
    dismiss_box ready
    close_and_expect_zero ready
    [ "$(report_value ready frames)" = $((2 + 1425 + 1514)) ] || fail "ready: $(report_value ready frames) frames, wanted 2941"
    [ "$(report_value ready violations)" = 0 ] || fail "ready: protocol violations: $(grep violation "$out/ready.report")"
    # The version code in the image's own header: the high half of the word at byte 4.
    version=$(od -An -tu2 -j6 -N2 --endian=little "$firmware" | tr -d ' ')
    [ "$(report_value ready version)" = "$version" ] || fail "ready: version $(report_value ready version), wanted $version"
    [ "$(report_value ready erased)" = "22 23 24 25 26 27 28 29 30 31" ] || fail "ready: erased $(report_value ready erased)"
    [ "$(report_value ready restarted)" = 1 ] || fail "ready: no restart"
    python3 "$here/compare_flash.py" "$firmware" "$out/ready.report.flash" all || fail "ready: flash"
    expect_support_log ready <<EOF
$started_line
Device check: Orbitick connected, ready to upgrade.
Upgrade started
Phase "image check" took N ms
Phase "Verifying firmware..." took N ms
Phase "Uploading firmware to device..." took N ms
Phase "Waiting for device to restart..." failed after N ms
Upgrade failed after N ms: Upgrade was successful, but failed to reconnect to the device after restarting
EOF
fi

# 4. A bootloader that goes away in the middle of writing: the warning box, then Refresh finds nothing.
if start_app fail-write; then
    click_button
    wait_for_window "Orbitick Upgrade" 60 || fail "fail-write: no result within 60 s"
    raise "Orbitick Upgrade"; shot 06-failed-mid-write
    dismiss_box fail-write
    click_button; sleep 1.2; shot 07-refreshed-after-failure
    close_and_expect_zero fail-write
    [ "$(report_value fail-write programmed)" = 10 ] || fail "fail-write: $(report_value fail-write programmed) pages programmed"
    [ "$(report_value fail-write version)" = 65535 ] || fail "fail-write: version not left erased"
    [ "$(report_value fail-write restarted)" = 0 ] || fail "fail-write: restarted"
    python3 "$here/compare_flash.py" "$firmware" "$out/fail-write.report.flash" some || fail "fail-write: flash"
    gone="(support info:  C=0x37 E=No such device (it may have been disconnected) R=0xc7)"
    expect_support_log fail-write <<EOF
$started_line
Device check: Orbitick connected, ready to upgrade.
Upgrade started
Phase "image check" took N ms
Phase "Verifying firmware..." took N ms
Step "program page" attempt 1 of 3 failed $gone
Step "program page" attempt 2 of 3 failed $gone
Step "program page" attempt 3 of 3 failed $gone
Phase "Uploading firmware to device..." failed after N ms
Upgrade failed after N ms: The device disconnected during communication, please check your USB connection
$no_device_line
EOF
fi

echo "end-to-end: screenshots in $out"
if [ $failures = 0 ]; then echo "end-to-end: all scenarios passed"; exit 0; fi
echo "end-to-end: $failures failures"; exit 1
