#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs what is missing, builds, and runs every test, stage by stage:
#
#   lint     the sources in .clang-format's style, the shell scripts ShellCheck clean,
#            the docs' links alive, every text the program shows quoted in the support
#            page, every name of the architecture page existing and the layers'
#            includes going down, every file's licence stated (reuse lint)
#   linux    the program, its tools and test programs; the whole CTest suite, the
#            real program end to end with the libusb double preloaded included
#   asan     the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the threaded tests under ThreadSanitizer
#   fuzz     a short run of each libFuzzer program
#   vm       the real program against a real kernel USB stack, in a virtual machine
#   windows  the Windows x64 cross-build: its metadata, every test program under wine,
#            and the .exe started under wine
#   release  the release made by scripts/release.sh and its files checked: the Debian
#            package held to Debian's standard (lintian, hardening-check), the .exe's
#            flags, the notices against both links, the source archives, the SBOM
#            against CycloneDX's schema, the same bytes from the unpacked source
#            tarball, signing rehearsed (scripts/check-release.sh); last, so that its
#            trees find the others' objects in ccache
#
# Switches, each 0 to skip: ORBITICK_LINT, ORBITICK_SANITIZERS (asan, tsan, fuzz),
# ORBITICK_VM, ORBITICK_WINDOWS, ORBITICK_RELEASE. Arguments go to the linux stage's
# CTest run.
#
# A failed stage fails the command, and the stages after it still run, so that one
# run shows everything that is broken. The run ends with one line per stage and the
# total over every test the stages ran: "N passed, M failed".
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
source "$ORBITICK_ROOT/scripts/stages.sh"
source "$ORBITICK_ROOT/scripts/sanitizers.sh"
source "$ORBITICK_ROOT/scripts/windows/common.sh"

enabled() { [ "${!1:-1}" != 0 ]; }

# Every stage's packages in one apt-get run (or, without root, on the one apt-get line
# printed), those that a stage's own script installs when it runs alone included:
# reuse for lint, npm for the release check's SBOM validator (unless there is one).
packages=(tesseract-ocr tesseract-ocr-eng python3)
enabled ORBITICK_LINT && packages+=(reuse)
enabled ORBITICK_RELEASE && ! command -v npm >/dev/null && packages+=(npm)
enabled ORBITICK_RELEASE && packages+=("${ORBITICK_PACKAGE_PACKAGES[@]}" "${ORBITICK_WIN_BUILD_PACKAGES[@]}"
                                       "${ORBITICK_RELEASE_PACKAGES[@]}" "${ORBITICK_RELEASE_TEST_PACKAGES[@]}")
enabled ORBITICK_VM && packages+=("${ORBITICK_VM_HOST_PACKAGES[@]}")
enabled ORBITICK_WINDOWS && packages+=("${ORBITICK_WIN_BUILD_PACKAGES[@]}" "${ORBITICK_WIN_TEST_PACKAGES[@]}")
orbitick_install_packages "${packages[@]}"

orbitick_ensure_display
trap '[ -n "${ORBITICK_XVFB_PID:-}" ] && kill "$ORBITICK_XVFB_PID" 2>/dev/null; true' EXIT

linux_suite() {
    orbitick_build
    cd "$ORBITICK_BUILD" && ctest --output-on-failure -j"$(nproc)" "$@"
}

# The test guest is made from Debian's archive (downloads, unpacking) while the
# sanitizer stages compile; the vm stage waits for it.
guest_job=
prepare_guest() {
    "$ORBITICK_ROOT/scripts/vm/run-scenarios.sh" --prepare >"$ORBITICK_STAGE_DIR/vm-guest.log" 2>&1 &
    guest_job=$!
}
vm_scenarios() {
    if [ "$1" != 0 ]; then
        echo "Building the guest in the background failed (its log below); trying again."
        cat "$ORBITICK_STAGE_DIR/vm-guest.log"
    fi
    "$ORBITICK_ROOT/scripts/vm/run-scenarios.sh"
}

stage_begin "$ORBITICK_BUILD/test-stages"
enabled ORBITICK_LINT && stage lint "$ORBITICK_ROOT/scripts/lint.sh"
stage linux linux_suite "$@"
enabled ORBITICK_VM && prepare_guest
if enabled ORBITICK_SANITIZERS; then
    stage asan run_asan
    stage tsan run_tsan
    stage fuzz run_fuzz
fi
if enabled ORBITICK_VM; then
    guest_code=0
    wait "$guest_job" || guest_code=$?
    stage vm vm_scenarios "$guest_code"
fi
enabled ORBITICK_WINDOWS && stage windows "$ORBITICK_ROOT/scripts/windows/test.sh"
enabled ORBITICK_RELEASE && stage release "$ORBITICK_ROOT/scripts/check-release.sh"
stage_summary
