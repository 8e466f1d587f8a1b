# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# Helpers for the scenario scripts that run inside the test guest (bash, as root,
# no window manager). Sourced by guest-main.sh.
#
# A scenario drives the unmodified program as a user would (xdotool clicks on its
# window), photographs each state it reaches, and leaves in its results folder what
# it saw: screenshots, the device's records, and observations.txt (name=value lines).
# It decides nothing about texts: the host reads them back from the screenshots.

SHARE=/share
BIN=$SHARE/bin
# shellcheck disable=SC2034 # read by guest-main.sh and the scenarios, as WARNING_TITLE
RESULTS=$SHARE/results
APP_TITLE="Upgrade Orbitick Bootloader Step 2"
PROGRESS_TITLE="Upgrade in progress"
# shellcheck disable=SC2034
WARNING_TITLE="Orbitick Upgrade"
export DISPLAY=:99

uptime_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
say() { echo "[$(awk '{ printf "%7.2f", $1 }' /proc/uptime)] ${SCENARIO:-guest}: $*"; }

# observe NAME VALUE: one fact for the host to check.
observe() { echo "$1=$2" >> "$OUT/observations.txt"; }

# wait_for SECONDS COMMAND...: polls every 0.1 s; false when the time runs out.
wait_for() {
    local end=$(( $(uptime_ms) + $1 * 1000 )); shift
    until "$@" >/dev/null 2>&1; do
        [ "$(uptime_ms)" -ge "$end" ] && return 1
        sleep 0.1
    done
}

#--- the USB side --------------------------------------------------------------
# Every host port powered again, whatever a scenario that ran out of time left off.
host_ports_on() {
    local port
    for port in /sys/bus/usb/devices/*/usb*-port*/disable; do
        [ -f "$port" ] && [ "$(cat "$port")" != 0 ] && echo 0 > "$port"
    done
}

usb_plumbing() {
    # Two dummy controllers: the instrument and the bootloader can be attached at once.
    modprobe dummy_hcd num=2
    # snd-usb-audio loaded now, as on a desktop with USB audio: loading it from the
    # initramfs when the instrument first appears takes longer under emulation than
    # the program waits for the device to come back.
    modprobe -a gadgetfs libcomposite usb_f_midi snd-seq snd-seq-midi snd-usb-audio
    mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
    mkdir -p /dev/gadget
    mountpoint -q /dev/gadget || mount -t gadgetfs gadgetfs /dev/gadget
}

bootloader_present() { lsusb -d 28e9:a1e4; }
instrument_port() { aconnect -l | grep -q "'Orbitick MIDI 1"; }
device_event() { grep -q "	$2	" "$OUT/$1/events.tsv" 2>/dev/null; }   # device_event NAME EVENT

# device_start NAME [orbitick-gadget options]: the device program, its records in
# $OUT/NAME; returns once the device is enumerated (or the instrument bound).
declare -A DEVICE_PIDS
device_start() {
    local name=$1; shift
    "$BIN/orbitick-gadget" --out "$OUT/$name" "$@" > "$OUT/$name.log" 2>&1 &
    DEVICE_PIDS[$name]=$!
    echo $! > "$OUT/$name.pid"
    if [[ " $* " == *" --mode instrument "* ]]; then
        wait_for 60 device_event "$name" instrument-bound && wait_for 60 instrument_port
    else
        wait_for 60 device_event "$name" set-configuration && wait_for 30 bootloader_present
    fi || { say "device $name did not come up"; observe "device_${name}_up" no; return 1; }
}

device_signal() { kill -"$2" "${DEVICE_PIDS[$1]}"; }

device_stop() {
    local pid=${DEVICE_PIDS[$1]}
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    unset "DEVICE_PIDS[$1]"
    rm -f "$OUT/$1.pid"
}

#--- the program and its windows ---------------------------------------------
APP_PID=
# app_start [COMMAND PREFIX...]: starts the program (e.g. under setpriv) and waits for
# its window, which appears only after the first device check.
app_start() {
    "$@" "$BIN/orbitick-upgrade" > "$OUT/app.log" 2>&1 &
    APP_PID=$!
    echo $! > "$OUT/app.pid"
    wait_for 120 window_id "$APP_TITLE" || { say "no program window"; observe app_window no; return 1; }
    observe app_window yes
    # JUCE may replace the first X window it maps (native title bar): let it settle.
    sleep 1.5
}

# Only mapped windows: JUCE hides a finished progress window rather than destroying it.
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 | grep .; }
window_gone() { ! window_id "$1"; }

# exited PID: the process has ended (a child that is not yet waited for is a zombie).
exited() { [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# app_stop: the program's window has no close button without a window manager.
app_stop() {
    [ -n "$APP_PID" ] || return 0
    kill -TERM "$APP_PID" 2>/dev/null
    wait_for 10 exited "$APP_PID" || kill -KILL "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    APP_PID=
    rm -f "$OUT/app.pid"
}

# app_wait_exit SECONDS: waits for the program to end by itself; its exit code goes
# to APP_EXIT ("running" if it did not end, and it is then stopped).
# shellcheck disable=SC2034 # the scenarios read APP_EXIT
app_wait_exit() {
    APP_EXIT=running
    if wait_for "$1" exited "$APP_PID"; then
        wait "$APP_PID"
        APP_EXIT=$?
        APP_PID=
        rm -f "$OUT/app.pid"
    else
        app_stop
    fi
}

# cleanup: the scenario's program and devices, whatever state they are in.
cleanup() {
    app_stop
    local name
    for name in "${!DEVICE_PIDS[@]}"; do device_stop "$name"; done
}

# refresh_and_wait DEVICE: clicks "Refresh" and waits until the device has answered
# the check's second query, then a moment for the text to be set and painted.
checks_seen() { grep -c "	query	0x11" "$OUT/$1/events.tsv" 2>/dev/null; }
refresh_and_wait() {
    local before
    before=$(checks_seen "$1")
    click_button
    wait_for 60 sh -c "[ \$(grep -c '	query	0x11' '$OUT/$1/events.tsv') -gt ${before:-0} ]" ||
        say "no device check after Refresh"
    sleep 0.5
}

# click_button: the one button, centred 60 px above the bottom of the 500 x 300 window.
click_button() {
    local id
    id=$(window_id "$APP_TITLE") || return 1
    xdotool mousemove --window "$id" 250 255
    sleep 0.3
    xdotool click 1
    sleep 0.2
    xdotool mousemove 5 5
}

# repainted NAME: the program's window no longer looks as it did in .NAME.xwd.
repainted() {
    local id
    id=$(window_id "$APP_TITLE") && xwd -silent -id "$id" -out "$OUT/.now.xwd" 2>/dev/null &&
        ! cmp -s "$OUT/.now.xwd" "$OUT/.$1.xwd"
}

# click_ok TITLE: clicks the one button of a JUCE alert box (centred, 38 px above
# its bottom) until the box has gone; a click on a busy, emulated desktop can be lost.
click_ok() {
    local id WIDTH HEIGHT _
    for _ in 1 2 3; do
        id=$(window_id "$1") || return 0
        eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=')"
        xdotool mousemove --window "$id" $(( WIDTH / 2 )) $(( HEIGHT - 38 ))
        sleep 0.3
        xdotool click 1
        wait_for 5 window_gone "$1" && break
    done
    xdotool mousemove 5 5
}

# shot NAME [TITLE]: a screenshot of the window once it has stopped changing (three
# equal pictures 0.3 s apart), as NAME.xwd; the host turns it into NAME.png.
shot() {
    local name=$1 title=${2:-$APP_TITLE} id previous="" current n same=0
    for n in $(seq 40); do
        id=$(window_id "$title") && xwd -silent -id "$id" -out "$OUT/.$name.xwd" 2>/dev/null || { sleep 0.3; continue; }
        current=$(md5sum < "$OUT/.$name.xwd")
        if [ "$current" = "$previous" ]; then
            same=$((same + 1))
            [ $same -ge 2 ] && break
        else
            same=0
        fi
        previous=$current
        sleep 0.3
    done
    [ -n "$previous" ] || { say "no window '$title' for $name"; return 1; }
    mv "$OUT/.$name.xwd" "$OUT/$name.xwd"
    say "screenshot $name"
}

# cpu_times FILE: CPU seconds so far of each thread of the program, of Xvfb and of
# the device program(s): where the guest's two CPUs went during an upgrade.
cpu_times() {
    local tick pid stat
    tick=$(getconf CLK_TCK)
    for pid in "$APP_PID" $(pidof Xvfb) "${DEVICE_PIDS[@]}"; do
        for stat in /proc/"$pid"/task/*/stat; do
            # comm may hold blanks: take the fields after its closing parenthesis.
            sed -E 's/^([0-9]+) \((.*)\) (.*)$/\1 \2|\3/' "$stat" |
                awk -F'|' -v tick="$tick" -v pid="$pid" '{ split($2, f, " "); printf "%s\t%s\t%.2f\n", pid, $1, (f[12] + f[13]) / tick }'
        done
    done > "$1"
}

# upgrade_run NAME: clicks "Upgrade", photographs the progress window, and waits
# until the run has ended.
upgrade_run() {
    cpu_times "$OUT/$1-cpu-before.tsv"
    click_button
    if wait_for 60 window_id "$PROGRESS_TITLE"; then
        observe "${1}_progress_window" yes
        # A few pictures of the screen a couple of seconds apart (an emulated desktop
        # may take a while to paint a new window; xwd cannot read this window by its
        # id); the host cuts the window out of each and keeps the brightest.
        local id n
        for n in 1 2 3 4; do
            sleep 2
            id=$(window_id "$PROGRESS_TITLE") || continue
            xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr '\n' ' ' > "$OUT/$1-progress-$n.geometry"
            xwd -silent -root -out "$OUT/$1-progress-$n.xwd" 2>/dev/null || rm -f "$OUT/$1-progress-$n.xwd"
        done
    else
        observe "${1}_progress_window" no
    fi
    # One look a second: the guest's two CPUs are the ones the upgrade runs on.
    local end=$(( $(uptime_ms) + 300000 ))
    while ! window_gone "$PROGRESS_TITLE" > /dev/null && [ "$(uptime_ms)" -lt "$end" ]; do sleep 1; done
    observe "${1}_progress_closed" "$(window_gone "$PROGRESS_TITLE" > /dev/null && echo yes || echo no)"
    cpu_times "$OUT/$1-cpu-after.tsv"
}
