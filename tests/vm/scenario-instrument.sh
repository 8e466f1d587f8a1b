# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# The instrument runs its normal firmware (on MIDI) while a bootloader is attached
# as well: the program says so and leaves the bootloader alone.
device_start instrument --mode instrument
device_start bootloader
app_start
shot instrument
app_stop
device_stop bootloader
device_stop instrument
