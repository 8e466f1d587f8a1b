#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the Windows x64 executable, self-contained, from Debian's packages only:
# installs MinGW-w64 when missing, cross-builds libusb, libpng, libjpeg-turbo and
# GoogleTest from Debian's sources once (kept in ~/.cache/orbitick/windows-libs), then
# builds the program and its test programs with JUCE's CMake API.
#
# usage: scripts/windows/build.sh [extra cmake arguments]
#   ORBITICK_WIN_BUILD   build directory (default: build-win in the tree)
#   ORBITICK_WIN_CACHE   where the cross-built libraries live
source "$(dirname "${BASH_SOURCE[0]}")/../setup.sh"
source "$ORBITICK_ROOT/scripts/windows/common.sh"

started=$(date +%s)
orbitick_install_packages "${ORBITICK_WIN_BUILD_PACKAGES[@]}"
"$ORBITICK_ROOT/scripts/windows/build-deps.sh" "$ORBITICK_WIN_DEPS"

# Configured every time (quick), so that targets added since the last run are known.
orbitick_configure_windows "$ORBITICK_WIN_BUILD" "$@" >/dev/null
# The program and the test programs that run under wine; Linux-only helpers are not built.
cmake --build "$ORBITICK_WIN_BUILD" --target windows_programs -j"$(nproc)"

echo "Windows executable ($(stat -c %s "$ORBITICK_WIN_EXE") bytes, built in $(( $(date +%s) - started ))s):"
echo "  $ORBITICK_WIN_EXE"
