# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# The device unplugged in the middle of the writing pass (at the 38th "program
# page": the host's hub port is switched off), plugged in again, checked again with
# "Refresh" and upgraded.
device_start bootloader --fault disconnect:0x37:37 --restart-delay-ms 100
app_start
shot ready
upgrade_run first
wait_for 60 window_id "$WARNING_TITLE" && observe warning_box yes || observe warning_box no
shot warning "$WARNING_TITLE"
# Dismiss the warning box with its "OK" (it is modal, and covers the button), then
# wait until the window has repainted what the box covered (slow under emulation).
id=$(window_id "$APP_TITLE") && xwd -silent -id "$id" -out "$OUT/.covered.xwd"
click_ok "$WARNING_TITLE"
wait_for 10 window_gone "$WARNING_TITLE" && observe warning_closed yes || observe warning_closed no
wait_for 30 repainted covered
shot failed
rm -f "$OUT/.covered.xwd" "$OUT/.now.xwd"
device_signal bootloader USR1
wait_for 60 bootloader_present && observe replugged yes || observe replugged no
refresh_and_wait bootloader
shot ready-again
upgrade_run second
shot success
click_button
app_wait_exit 60
observe exit_code "$APP_EXIT"
device_stop bootloader
