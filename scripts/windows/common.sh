#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Shared by the Windows scripts: where things live, and the Debian packages they need.
# Sourced after scripts/setup.sh.

# Build directory of the cross build; the built libraries live outside the tree, so
# that a fresh clone reuses them.
ORBITICK_WIN_BUILD=${ORBITICK_WIN_BUILD:-$ORBITICK_ROOT/build-win}
ORBITICK_WIN_CACHE=${ORBITICK_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orbitick/windows-libs}
# shellcheck disable=SC2034 # read by the scripts that source this file, as the four below
ORBITICK_WIN_DEPS=$ORBITICK_WIN_CACHE/x86_64-w64-mingw32
# The Debian source packages of what the release compiles in, fetched once
# (scripts/release.sh) with the same private apt configuration as the libraries'.
# shellcheck disable=SC2034
ORBITICK_SOURCES_CACHE=${ORBITICK_SOURCES_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orbitick/debian-sources}
# shellcheck disable=SC2034
ORBITICK_WIN_EXE=$ORBITICK_WIN_BUILD/OrbitickUpgrade_artefacts/Release/orbitick-upgrade.exe

# MinGW-w64 with posix threads, and what fetches and builds Debian's sources of the
# libraries (googletest's sources are the tests').
# shellcheck disable=SC2034
ORBITICK_WIN_BUILD_PACKAGES=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    dpkg-dev make googletest
)
# wine for the tests and the smoke run, pefile for the metadata check, tesseract to
# read the status text on the screenshot.
# shellcheck disable=SC2034
ORBITICK_WIN_TEST_PACKAGES=(
    wine wine64 fonts-wine python3-pefile tesseract-ocr
)

# Configures a Windows tree (Release, cross-compiled): the test build (build.sh) and the
# release's (scripts/release.sh). Debian's JUCE accepts only its own version, found here
# by its path; its Linux juceaide runs as the build's host tool.
#   orbitick_configure_windows TREE [CMAKE_OPTION...]
orbitick_configure_windows() {
    local tree=$1 juce_dir
    shift
    juce_dir=$(ls -d /usr/lib/*/cmake/JUCE-* | sort -V | tail -1)
    # A tree that found zlib or libpng elsewhere (another prefix, the mingw sysroot's
    # zlib of earlier builds) forgets what it found and looks again.
    if [ -f "$tree/CMakeCache.txt" ] &&
        ! { grep -q "^ZLIB_LIBRARY_RELEASE:FILEPATH=$ORBITICK_WIN_DEPS/" "$tree/CMakeCache.txt" &&
            grep -q "^PNG_LIBRARY_RELEASE:FILEPATH=$ORBITICK_WIN_DEPS/" "$tree/CMakeCache.txt"; }; then
        rm "$tree/CMakeCache.txt"
    fi
    orbitick_configure "$tree" Release \
        -DCMAKE_TOOLCHAIN_FILE="$ORBITICK_ROOT/cmake/toolchain-mingw64.cmake" \
        -DORBITICK_WINDOWS_DEPS="$ORBITICK_WIN_DEPS" -DJUCE_DIR="$juce_dir" "$@"
}

# Starts one wine session in WINEPREFIX (wine-env.sh sourced) for a whole series of
# Windows programs, and keeps it up until `wineserver -k` (see
# tests/windows/WineSessionKeeper.c): a session that ended between two programs would
# start again inside the next one. A session left from an earlier run goes first,
# with whatever outputs its processes hold. Needs a display and the built keeper.
orbitick_start_wine_session() {
    wineserver -k 2>/dev/null || true
    wineserver -w
    rm -f "$WINEPREFIX.server.log"
    "$ORBITICK_ROOT/scripts/windows/wine-run.sh" "$WINEPREFIX" cmd /c exit   # makes the prefix, starts the server
    local ready=$WINEPREFIX.session-ready
    rm -f "$ready"
    wine "$ORBITICK_WIN_BUILD/wine_session_keeper.exe" </dev/null >"$ready" 2>/dev/null &
    for _ in $(seq 600); do grep -q ready "$ready" 2>/dev/null && return 0; sleep 0.1; done
    echo "The wine session did not come up within 60 s" >&2
    return 1
}
