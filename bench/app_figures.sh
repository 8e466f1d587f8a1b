#!/usr/bin/env bash
# Figures of the real program (not a test): launch to mapped window with no device,
# and peak resident memory over a full simulated upgrade.
#
#   bench/app_figures.sh BUILD-DIR [RUNS]
set -u
build=$1 runs=${2:-7}
app="$build/OrbitickUpgrade_artefacts/Release/orbitick-upgrade"
double="$build/testing/libusb-double.so"
closer="$build/tests/close_window"
title="Upgrade Orbitick Bootloader Step 2"

# The runs' support log goes to a folder of their own, not into the user's log.
export XDG_STATE_HOME
XDG_STATE_HOME=$(mktemp -d)

source "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb 181 220 || exit 1
trap 'kill $XVFB_PID 2>/dev/null; rm -rf "$XDG_STATE_HOME"' EXIT
"$closer" --intern

# xdotool's own --sync polls twice a second; this polls every 10 ms for a mapped,
# full-size window of the program.
times=()
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    ORBITICK_SIM=none LD_PRELOAD="$double" "$app" >/dev/null 2>&1 &
    pid=$!
    while :; do
        w=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$title\$" 2>/dev/null | tail -1)
        if [ -n "$w" ] && xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 500x300; then break; fi
        sleep 0.01
    done
    times+=($(( ($(date +%s%N) - start) / 1000000 )))
    "$closer" "$w"; wait "$pid"
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "launch to mapped window, no device: median ${median} ms of $runs runs (${sorted}ms); target <= 450 ms, of which 300 ms is the deliberate wait before the first check"

# Peak resident memory over a whole upgrade (both passes, restart, 20 polls).
ORBITICK_SIM=ready LD_PRELOAD="$double" "$app" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do
    w=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$title\$" 2>/dev/null | tail -1)
    [ -n "$w" ] && xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 500x300 && break
    sleep 0.05
done
before=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
xdotool mousemove --window "$w" 250 255 click 1
for _ in $(seq 300); do
    [ -n "$(xdotool search --onlyvisible --name '^Orbitick Upgrade$' 2>/dev/null)" ] && break
    sleep 0.1
done
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
kill "$pid"; wait "$pid" 2>/dev/null
echo "peak resident memory: $((before / 1024)) MB after start-up, $((peak / 1024)) MB over a full simulated upgrade; target <= 25 MB"
