# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# Every MIDI program that listens to the sequencer's announcement port (0:1: a DAW, a
# patchbay) is told of each client and port that comes or goes. aseqdump listens
# there while the program starts with no Orbitick attached and then sits idle for
# 10 s: the program may announce its own start, and nothing while it idles. Then the
# instrument appears and "Refresh" finds it on MIDI (the device check searches the
# lists the program keeps); it goes, a bootloader comes, and an upgrade ends with the
# device found again on MIDI after its restart (the restart wait searches the same
# lists).
stdbuf -oL aseqdump -p 0:1 > "$OUT/announcements.txt" 2>&1 &
echo $! > "$OUT/aseqdump.pid"
wait_for 30 grep -q "^Source" "$OUT/announcements.txt" || say "aseqdump did not start"
# One line per announcement: the source port, the event, its client or port.
announcements() { grep -cE '^ *0:1 ' "$OUT/announcements.txt"; }
before=$(announcements)

app_start
started=$(announcements)
observe announcements_start $(( started - before ))
sleep 10
observe announcements_idle $(( $(announcements) - started ))
# What was announced up to the end of the idle time, for the record.
cp "$OUT/announcements.txt" "$OUT/announcements-idle.txt"
shot no-device

device_start instrument --mode instrument
id=$(window_id "$APP_TITLE") && xwd -silent -id "$id" -out "$OUT/.before-instrument.xwd"
click_button
wait_for 60 repainted before-instrument
shot instrument
rm -f "$OUT/.before-instrument.xwd" "$OUT/.now.xwd"
device_stop instrument
# The program keeps its ports to the instrument (named as the instrument's) until its
# next search: the instrument has gone when no sound card's client is left.
instrument_gone() { ! aconnect -l | grep -q 'type=kernel,card='; }
wait_for 60 instrument_gone || say "the instrument did not go"

device_start bootloader --restart-delay-ms 100
refresh_and_wait bootloader
shot ready
upgrade_run upgrade
shot success
wait_for 60 instrument_port && observe instrument_port yes || observe instrument_port no
app_stop
device_stop bootloader
observe announcements_all $(( $(announcements) - before ))
kill "$(cat "$OUT/aseqdump.pid")" 2>/dev/null
rm -f "$OUT/aseqdump.pid"
