# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# Nothing attached at start; then the bootloader is plugged in and "Refresh" finds it.
app_start
shot no-device
device_start bootloader
refresh_and_wait bootloader
shot ready
app_stop
device_stop bootloader
