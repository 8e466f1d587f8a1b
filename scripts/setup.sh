#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Shared set-up for the README's two commands: install whatever Debian packages are
# missing, then configure and build. Sourced by run.sh and test.sh.
set -euo pipefail

ORBITICK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ORBITICK_BUILD=${ORBITICK_BUILD:-$ORBITICK_ROOT/build}

ORBITICK_PACKAGES=(
    cmake g++ make pkg-config ccache
    dpkg-dev                   # dpkg-buildflags: Debian's hardening flags (cmake/Hardening.cmake)
    juce-modules-source libusb-1.0-0-dev
    libgtest-dev googletest
    xvfb xdotool x11-apps x11-utils imagemagick
    clang libclang-rt-14-dev   # the ASan tree and the fuzzers (libFuzzer) in scripts/sanitizers.sh
    clang-format-14 shellcheck # the style checks of scripts/lint.sh
)
# The Debian package (scripts/package-deb.sh): dpkg-shlibdeps, the desktop entry's
# check, and Debian's own checks of a package.
# shellcheck disable=SC2034 # read by the scripts that source this file, as the next one
# hardening-check (devscripts) reads the program's hardening.
ORBITICK_PACKAGE_PACKAGES=(dpkg-dev desktop-file-utils lintian devscripts)
# The release (scripts/release.sh): the Windows .zip, the .exe's checksum, signing it,
# the source packages' checks (dscverify); and what its checks in the test command use:
# diffoscope shows where two builds differ.
# shellcheck disable=SC2034
ORBITICK_RELEASE_PACKAGES=(zip unzip osslsigncode openssl python3-pefile devscripts dpkg-dev)
# shellcheck disable=SC2034
ORBITICK_RELEASE_TEST_PACKAGES=(diffoscope-minimal)
# The virtual machine of scripts/vm: the emulator and what builds the guest.
# shellcheck disable=SC2034
ORBITICK_VM_HOST_PACKAGES=(qemu-system-x86 debootstrap cpio)

orbitick_install_packages() {
    local missing=()
    for p in "${ORBITICK_PACKAGES[@]}" "$@"; do
        case " ${missing[*]} " in *" $p "*) continue ;; esac   # named by two stages
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "Missing packages. Install them with:"
        echo "  sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# ccache keeps JUCE's modules compiled across fresh clones; the base directory
# makes its cache entries independent of where the clone lives.
export CCACHE_BASEDIR=$ORBITICK_ROOT

# Configures a build tree of the project. Every tree comes through here: the main one
# (orbitick_build), the ASan and TSan trees (scripts/sanitizers.sh), the package's
# Release tree (scripts/package-deb.sh) and the Windows cross build
# (scripts/windows/build.sh); what sets a tree apart comes as arguments.
#   orbitick_configure TREE BUILD_TYPE [CMAKE_OPTION...]
# ORBITICK_CCACHE=0 compiles without ccache (the release check's second build can).
orbitick_configure() {
    local tree=$1 type=$2 launcher=ccache
    shift 2
    [ "${ORBITICK_CCACHE:-1}" != 0 ] || launcher=
    cmake -S "$ORBITICK_ROOT" -B "$tree" -DCMAKE_BUILD_TYPE="$type" \
          -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@"
}

# The main tree (ORBITICK_BUILD), configured when it is new; arguments are cmake options.
# Built as the release is (Release, with the same hardening flags), so the tests run the
# code that ships; a tree from before is switched over.
orbitick_build() {
    if [ ! -f "$ORBITICK_BUILD/CMakeCache.txt" ]; then
        orbitick_configure "$ORBITICK_BUILD" Release "$@"
    elif ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$ORBITICK_BUILD/CMakeCache.txt"; then
        cmake "$ORBITICK_BUILD" -DCMAKE_BUILD_TYPE=Release "$@"
    fi
    cmake --build "$ORBITICK_BUILD" -j"$(nproc)"
}

# Starts Xvfb on a free display when there is none, for whatever opens a window; the
# script that sources this file stops it (ORBITICK_XVFB_PID) when it ends.
source "$ORBITICK_ROOT/scripts/xvfb.sh"
# shellcheck disable=SC2034
orbitick_ensure_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
    start_xvfb 90 120 && ORBITICK_XVFB_PID=$XVFB_PID
}
