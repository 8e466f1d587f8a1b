#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs what is missing, builds, and starts the utility.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
orbitick_install_packages
orbitick_build
# The utility is a window on an X display (JUCE's Linux windows are X11 ones): without
# one it could not start, so say so rather than let it crash. scripts/test.sh runs the
# program under Xvfb.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "scripts/run.sh: built, but there is no X display to open the utility's window on (DISPLAY='${DISPLAY:-}'): run it from a desktop session" >&2
    exit 1
fi
exec "$ORBITICK_BUILD/OrbitickUpgrade_artefacts/Release/orbitick-upgrade" "$@"
