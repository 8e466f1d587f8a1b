#!/bin/bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The scenario runner inside the test guest: started by the guest's /init from the
# 9p share, runs each scenario in its own shell with a time limit, then lets the
# guest power off. Everything it finds goes to /share/results for the host to judge.
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/guest-lib.sh"
mkdir -p "$RESULTS"

usb_plumbing
Xvfb :99 -screen 0 1280x800x24 -nolisten tcp -ac > "$RESULTS/xvfb.log" 2>&1 &
wait_for 30 xdotool getdisplaygeometry || say "Xvfb did not start"

for SCENARIO in ${SCENARIOS:-$(cat "$HERE/scenarios.list")}; do
    OUT=$RESULTS/$SCENARIO
    mkdir -p "$OUT"
    host_ports_on
    say "start"
    started=$(uptime_ms)
    SCENARIO=$SCENARIO OUT=$OUT timeout -k 5 600 bash -c \
        'source "$1/guest-lib.sh"; trap cleanup EXIT; source "$1/scenario-$SCENARIO.sh"' guest "$HERE"
    code=$?
    observe finished "$([ $code = 0 ] && echo yes || echo "no (code $code)")"
    observe seconds $(( ($(uptime_ms) - started) / 1000 ))
    # Whatever a scenario that ran out of time left behind, by the ids it recorded.
    for pidfile in "$OUT"/*.pid; do
        [ -f "$pidfile" ] && kill -KILL "$(cat "$pidfile")" 2>/dev/null
    done
    rm -f "$OUT"/*.pid
    say "end (code $code)"
done

dmesg > "$RESULTS/dmesg.txt"
echo yes > "$RESULTS/guest-finished"
