#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Figures of the real program (not a test), each beside the same figure of a bare JUCE
# window built in the same tree (build/bench/BareWindow_artefacts: the same JUCE
# modules and flags, a label and a button in a window of the program's size), measured
# in the same run on the same X server, runs of the two alternating:
#
#   - launch to a mapped window, no device (median);
#   - idle wake-ups per second of all threads together (voluntary and involuntary
#     context switches) and CPU milliseconds per second, over 20 s from 5 s after
#     launch, no device (median of the runs);
#   - peak resident memory, idle; and the program's over a full simulated upgrade.
#
# Each line prints the program against the floor as a ratio, with the target:
# launch <= 1.05 x bare + 300 ms (the program's deliberate wait before its first
# check), wake-ups and CPU <= 1.1 x bare.
#
#   bench/app_figures.sh BUILD-DIR [LAUNCH-RUNS [IDLE-RUNS]]
#
# The program runs with the real libusb and the system's MIDI service, as a user starts
# it; only the upgrade for the memory figure uses the simulated device.
set -u
build=$1 runs=${2:-7} idleRuns=${3:-3}
app="$build/OrbitickUpgrade_artefacts/Release/orbitick-upgrade"
bare="$build/bench/BareWindow_artefacts/Release/bare-juce-window"
double="$build/testing/libusb-double.so"
closer="$build/tests/close_window"
title="Upgrade Orbitick Bootloader Step 2"
bareTitle="Bare JUCE window"
settleMs=5000 idleMs=20000

for f in "$app" "$bare" "$double" "$closer"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "app_figures.sh: missing $f (build the tree first)" >&2; exit 1; }
done

# The runs' support log goes to a folder of their own, not into the user's log.
export XDG_STATE_HOME
XDG_STATE_HOME=$(mktemp -d)

source "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb 181 220 || exit 1
trap 'kill $XVFB_PID 2>/dev/null; rm -rf "$XDG_STATE_HOME"' EXIT
"$closer" --intern

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# mapped_window PID TITLE: the id of the process's mapped, full-size window, if any.
mapped_window() {
    local w
    w=$(xdotool search --all --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null | tail -1)
    [ -n "$w" ] && xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 500x300 && echo "$w"
}

# start_and_wait WHICH: starts the program or the bare window and polls every 10 ms
# (xdotool's own --sync polls twice a second) until its window is mapped; sets PID,
# WINDOW, STARTED (ms) and LAUNCH_MS.
start_and_wait() {
    local name
    STARTED=$(now_ms)
    if [ "$1" = app ]; then
        "$app" >/dev/null 2>&1 &
        name=$title
    else
        "$bare" >/dev/null 2>&1 &
        name=$bareTitle
    fi
    PID=$!
    until WINDOW=$(mapped_window "$PID" "$name"); do sleep 0.01; done
    LAUNCH_MS=$(( $(now_ms) - STARTED ))
}

stop_it() { "$closer" "$WINDOW"; wait "$PID"; }

# Context switches of all the process's threads so far.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }'; }
# CPU time of all the process's threads so far, in microseconds (the scheduler's own
# count: finer than the 10 ms ticks of /proc/PID/stat).
cpu_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d", n / 1000 }'; }

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

#--- launch ----------------------------------------------------------------------
appLaunch=() bareLaunch=()
for _ in $(seq "$runs"); do
    start_and_wait app;  appLaunch+=("$LAUNCH_MS");  stop_it
    start_and_wait bare; bareLaunch+=("$LAUNCH_MS"); stop_it
done

#--- idle ------------------------------------------------------------------------
# idle WHICH: one run; appends "wakeups-per-s cpu-ms-per-s peak-kB" to IDLE_LINE.
idle() {
    start_and_wait "$1"
    local wait=$(( STARTED + settleMs - $(now_ms) ))
    [ "$wait" -gt 0 ] && sleep "$(awk -v ms="$wait" 'BEGIN { print ms / 1000 }')"
    local s0 c0 t0 s1 c1 t1
    s0=$(switches "$PID") c0=$(cpu_us "$PID") t0=$(now_ms)
    sleep "$(( idleMs / 1000 ))"
    s1=$(switches "$PID") c1=$(cpu_us "$PID") t1=$(now_ms)
    IDLE_LINE="$(awk -v s=$(( s1 - s0 )) -v c=$(( c1 - c0 )) -v t=$(( t1 - t0 )) \
        'BEGIN { printf "%.0f %.2f", s * 1000 / t, c / t }') $(awk '/VmHWM/ { print $2 }' "/proc/$PID/status")"
    stop_it
}

appIdle=() bareIdle=()
for _ in $(seq "$idleRuns"); do
    idle app;  appIdle+=("$IDLE_LINE")
    idle bare; bareIdle+=("$IDLE_LINE")
done
column_of() { local k=$1; shift; printf '%s\n' "$@" | awk -v k="$k" '{ print $k }'; }

#--- peak memory over a full simulated upgrade ------------------------------------
ORBITICK_SIM=ready LD_PRELOAD="$double" "$app" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do
    w=$(mapped_window "$pid" "$title") && break
    sleep 0.05
done
xdotool mousemove --window "$w" 250 255 click 1
for _ in $(seq 300); do
    [ -n "$(xdotool search --onlyvisible --name '^Orbitick Upgrade$' 2>/dev/null)" ] && break
    sleep 0.1
done
upgradePeak=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
kill "$pid"; wait "$pid" 2>/dev/null

#--- the figures -----------------------------------------------------------------
# line WHAT UNIT PROGRAM BARE TARGET-FACTOR TARGET-OFFSET PROGRAM-RUNS BARE-RUNS
line() {
    awk -v what="$1" -v unit="$2" -v p="$3" -v b="$4" -v f="$5" -v o="$6" -v pr="$7" -v br="$8" 'BEGIN {
        limit = b * f + o
        printf "%-28s %9s %-5s %9s %-5s %6.2f x   target <= %s x bare%s = %.1f: %s\n", what, p, unit, b, unit,
               (b > 0 ? p / b : 0), f, (o > 0 ? " + " o " " unit : ""), limit, (p <= limit ? "met" : "MISSED")
        printf "%-28s   program: %s\n%-28s   bare:    %s\n", "", pr, "", br
    }'
}

echo "The program against a bare JUCE window (same modules and flags), this run, no device:"
printf '%-28s %15s %15s %8s\n' "" program "bare window" ratio
line "launch to mapped window" ms \
    "$(printf '%s\n' "${appLaunch[@]}" | median)" "$(printf '%s\n' "${bareLaunch[@]}" | median)" 1.05 300 \
    "${appLaunch[*]} ms" "${bareLaunch[*]} ms"
line "idle wake-ups per second" /s \
    "$(column_of 1 "${appIdle[@]}" | median)" "$(column_of 1 "${bareIdle[@]}" | median)" 1.1 0 \
    "$(column_of 1 "${appIdle[@]}" | paste -sd' ')" "$(column_of 1 "${bareIdle[@]}" | paste -sd' ')"
line "idle CPU ms per second" ms/s \
    "$(column_of 2 "${appIdle[@]}" | median)" "$(column_of 2 "${bareIdle[@]}" | median)" 1.1 0 \
    "$(column_of 2 "${appIdle[@]}" | paste -sd' ')" "$(column_of 2 "${bareIdle[@]}" | paste -sd' ')"
printf '%-28s %9s %-5s %9s %-5s %6.2f x   (no target)\n' "peak memory, idle" \
    "$(( $(column_of 3 "${appIdle[@]}" | median) / 1024 ))" MB "$(( $(column_of 3 "${bareIdle[@]}" | median) / 1024 ))" MB \
    "$(awk -v p="$(column_of 3 "${appIdle[@]}" | median)" -v b="$(column_of 3 "${bareIdle[@]}" | median)" 'BEGIN { print p / b }')"
echo "peak resident memory over a full simulated upgrade: $(( upgradePeak / 1024 )) MB; target <= 25 MB"
echo "($runs launches and $idleRuns idle runs of ${idleMs} ms each, from ${settleMs} ms after launch)"
