# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# The bootloader of another device type.
device_start bootloader --device-type 2
app_start
shot wrong-device
app_stop
device_stop bootloader
