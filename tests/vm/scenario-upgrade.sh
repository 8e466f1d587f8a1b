# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# A ready bootloader, upgraded to the end: the success path. Then the same frames
# once more from a bare libusb client, for the transaction-rate comparison, and the
# kernel's answer to the opposite open order (claim, then set configuration).
# The device takes 100 ms to restart: the program looks for it for about 2 s, and the
# emulated machine needs much of that to enumerate it and load its MIDI port.
# The support log is kept beside the results.
device_start bootloader --restart-delay-ms 100
app_start env XDG_STATE_HOME=/tmp/upgrade-state
shot ready
upgrade_run upgrade
shot success
wait_for 60 instrument_port && observe instrument_port yes || observe instrument_port no
click_button
app_wait_exit 60
observe exit_code "$APP_EXIT"
cp /tmp/upgrade-state/orbitick-upgrade/orbitick-upgrade.log "$OUT/support.log" 2>/dev/null
device_stop bootloader

device_start pingpong
"$BIN/orbitick-usb-pingpong" "$OUT/bootloader/frames.bin" > "$OUT/pingpong-client.txt" 2>&1
observe pingpong_client_exit $?
device_stop pingpong

device_start open-order
"$BIN/orbitick-usb-pingpong" --claim-then-configure > "$OUT/open-order.txt" 2>&1
device_stop open-order
