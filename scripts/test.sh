#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
orbitick_install_packages
orbitick_build
orbitick_ensure_display
trap '[ -n "${ORBITICK_XVFB_PID:-}" ] && kill "$ORBITICK_XVFB_PID" 2>/dev/null; true' EXIT
cd "$ORBITICK_BUILD"
ctest --output-on-failure -j"$(nproc)" "$@"
[ "${ORBITICK_SANITIZERS:-1}" = 0 ] || "$ORBITICK_ROOT/scripts/sanitizers.sh"   # ASan+UBSan suite, TSan threaded tests, short fuzz runs
[ "${ORBITICK_VM:-1}" = 0 ] || "$ORBITICK_ROOT/scripts/vm/run-scenarios.sh"   # end to end on a real USB stack, in a VM
