# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# A bootloader busy for 1.5 s with the version erase of the writing pass: longer than
# the program's 1 s read time-out and its 100 ms wait for a late reply after it. The
# device takes the frames that come meanwhile, and the late reply waits in its IN
# endpoint ahead of theirs, as a device's does. The run ends as it ends (written, or a
# failure the host judges); when it failed, "Refresh" and "Upgrade" once more, on the
# same device and by the same program, and that run must write the image.
# The support log is kept beside the results.
device_start bootloader --fault lateReply:0x21:0 --late-reply-ms 1500 --restart-delay-ms 100
app_start env XDG_STATE_HOME=/tmp/late-reply-state
shot ready

# run_outcome NAME: after upgrade_run NAME, whether the device was told to restart
# (the run wrote the image) or the warning box of a failure came; photographs either.
run_outcome() {
    local name=$1 id
    if device_event bootloader restart; then
        observe "${name}_run" written
        shot "$name-success"
        return 0
    fi
    if ! wait_for 60 window_id "$WARNING_TITLE"; then
        observe "${name}_run" "no result"
        shot "$name-no-result"
        return 1
    fi
    observe "${name}_run" failed
    shot "$name-warning" "$WARNING_TITLE"
    # The box is modal and covers the button: "OK", then wait for the repaint.
    id=$(window_id "$APP_TITLE") && xwd -silent -id "$id" -out "$OUT/.covered.xwd"
    click_ok "$WARNING_TITLE"
    wait_for 10 window_gone "$WARNING_TITLE" || observe "${name}_warning_closed" no
    wait_for 30 repainted covered
    shot "$name-failed"
    rm -f "$OUT/.covered.xwd" "$OUT/.now.xwd"
    return 1
}

# The end of a run that wrote the image: the instrument on MIDI, "Exit" ends the program.
finish_written() {
    wait_for 60 instrument_port && observe instrument_port yes || observe instrument_port no
    click_button
    app_wait_exit 60
    observe exit_code "$APP_EXIT"
}

upgrade_run first
if run_outcome first; then
    finish_written
else
    refresh_and_wait bootloader
    shot ready-again
    upgrade_run second
    if run_outcome second; then
        finish_written
    else
        app_stop
    fi
fi
cp /tmp/late-reply-state/orbitick-upgrade/orbitick-upgrade.log "$OUT/support.log" 2>/dev/null
device_stop bootloader
