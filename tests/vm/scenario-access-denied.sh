# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# The program run by a user who may not open the bootloader's device node (udev
# makes it 0664 root:root): libusb's "access denied" with the line that tells the
# fix, not "no device". The support log of that user is kept beside the results.
device_start bootloader
stat -c '%A %U:%G %n' /dev/bus/usb/*/* > "$OUT/device-nodes.txt"
mkdir -p /tmp/tester-state && chown 1000:1000 /tmp/tester-state
app_start setpriv --reuid=1000 --regid=1000 --clear-groups env HOME=/home/tester XDG_STATE_HOME=/tmp/tester-state
shot access-denied
app_stop
cp /tmp/tester-state/orbitick-upgrade/orbitick-upgrade.log "$OUT/support.log" 2>/dev/null
device_stop bootloader
