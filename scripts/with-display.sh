#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Runs a command with an X display: the one there is, or Xvfb started for it as the
# test command starts it, and stopped when the command ends. For the programs that
# build windows (hidden ones too) outside the test command: the benchmarks, the soak.
#
# usage: scripts/with-display.sh COMMAND [ARGUMENT...]
#   e.g. scripts/with-display.sh build/bench/soak
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
if [ $# = 0 ]; then
    echo "usage: scripts/with-display.sh COMMAND [ARGUMENT...]" >&2
    exit 2
fi
orbitick_install_packages
orbitick_ensure_display
trap '[ -n "${ORBITICK_XVFB_PID:-}" ] && kill "$ORBITICK_XVFB_PID" 2>/dev/null; true' EXIT
"$@"
