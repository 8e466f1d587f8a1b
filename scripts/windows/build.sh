#!/usr/bin/env bash
# Builds the Windows x64 executable, self-contained, from Debian's packages only:
# installs MinGW-w64 when missing, cross-builds libusb, libpng, libjpeg-turbo and
# GoogleTest from Debian's sources once (kept in ~/.cache/orbitick/windows-deps), then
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

# Debian's JUCE: its package accepts only its own version, found here by its path, and
# its Linux juceaide runs as the build's host tool. Configured every time (quick), so
# that targets added since the last run are known.
juce_dir=$(ls -d /usr/lib/*/cmake/JUCE-* | sort -V | tail -1)
orbitick_configure "$ORBITICK_WIN_BUILD" Release \
      -DCMAKE_TOOLCHAIN_FILE="$ORBITICK_ROOT/cmake/toolchain-mingw64.cmake" \
      -DORBITICK_WINDOWS_DEPS="$ORBITICK_WIN_DEPS" -DJUCE_DIR="$juce_dir" "$@" >/dev/null
# The program and the test programs that run under wine; Linux-only helpers are not built.
cmake --build "$ORBITICK_WIN_BUILD" --target windows_programs -j"$(nproc)"

echo "Windows executable ($(stat -c %s "$ORBITICK_WIN_EXE") bytes, built in $(( $(date +%s) - started ))s):"
echo "  $ORBITICK_WIN_EXE"
