#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Cross-builds the static Windows x64 libraries that the Windows build links, from
# Debian's own source packages: libusb 1.0 (the USB link), zlib, libpng and
# libjpeg-turbo (Debian's JUCE is built without its bundled copies) and GoogleTest
# (from the googletest package, for the tests). zlib is built here rather than taken
# from libz-mingw-w64-dev because the release ships the source of everything in the
# .exe, and the archive serves Debian's zlib source package but not that one's.
#
# usage: build-deps.sh PREFIX
# The sources and the build stay in PREFIX/../ (src/, apt/); a stamp in PREFIX
# records what was built with which compiler, so a later run does nothing.
set -euo pipefail

PREFIX=${1:?usage: build-deps.sh PREFIX}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../debian-sources.sh"
TOOLCHAIN=$HERE/../../cmake/toolchain-mingw64.cmake
HOST=x86_64-w64-mingw32
WORK=$(dirname "$PREFIX")
SRC=$WORK/src
JOBS=${ORBITICK_JOBS:-2}
SOURCE_PACKAGES=(libusb-1.0 zlib libpng1.6 libjpeg-turbo)

# What a built prefix depends on: the compiler and GoogleTest's sources. The
# source packages' versions join the stamp once they are unpacked.
stamp_of() {
    local key
    key="$($HOST-g++-posix --version | head -1)"
    key+=" googletest $(dpkg-query -W -f='${Version}' googletest)"
    local p
    for p in "${SOURCE_PACKAGES[@]}"; do
        key+=" $(basename "$(source_dir "$p")")"
    done
    echo "$key"
}
source_dir() { ls -d "$SRC/$1"-[0-9]*/ 2>/dev/null | head -1; }

# What was built, for the release's notices, SBOM and source archive: each source
# package and its version, as its unpacked tree's changelog gives it.
record_sources() {
    local p
    for p in "${SOURCE_PACKAGES[@]}"; do
        echo "$p $(dpkg-parsechangelog -l "$(source_dir "$p")/debian/changelog" -S Version)"
    done >"$PREFIX/debian-sources"
}

if [ -f "$PREFIX/.stamp" ] && [ "$(cat "$PREFIX/.stamp")" = "$(stamp_of)" ]; then
    record_sources
    echo "Windows libraries: up to date in $PREFIX"
    exit 0
fi

step() { echo "== $*"; }
log_or_fail() { # log_or_fail LOGFILE command...: quiet when it works, the log's tail when not
    local log=$1; shift
    if ! "$@" >"$log" 2>&1; then
        echo "failed: $*" >&2; tail -n 40 "$log" >&2; exit 1
    fi
}

# Debian's sources, with the private apt configuration the release shares
# (scripts/debian-sources.sh).
fetch_sources() {
    mkdir -p "$SRC"
    debian_sources_apt "$WORK/apt"
    local missing=() p
    for p in "${SOURCE_PACKAGES[@]}"; do
        [ -n "$(source_dir "$p")" ] || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    step "fetching Debian sources: ${missing[*]}"
    debian_sources_update || exit 1
    for p in "${missing[@]}"; do
        fetch_source "$p"
    done
}

# The newest version of a source package first; an archive that no longer serves its
# files (a superseded security update) falls back to the next one down.
fetch_source() {
    local p=$1 v versions
    versions=$(debian_source_versions "$p")
    for v in $versions; do
        if debian_source_fetch "$SRC" "$p" "$v" && [ -n "$(source_dir "$p")" ]; then
            echo "   $p $v"
            return 0
        fi
    done
    echo "could not fetch the source of $p (versions tried: ${versions//$'\n'/ })" >&2
    tail -n 20 "$WORK/apt/source-$p.log" >&2
    exit 1
}

fresh_build_dir() { rm -rf "$SRC/$1-build"; mkdir -p "$SRC/$1-build"; cd "$SRC/$1-build"; }

build_libusb() {
    step "libusb"
    local s; s=$(source_dir libusb-1.0)
    fresh_build_dir libusb
    log_or_fail configure.log "$s/configure" --host=$HOST --prefix="$PREFIX" \
        CC=$HOST-gcc-posix --enable-static --disable-shared --disable-examples-build --disable-tests-build
    log_or_fail make.log make -j"$JOBS" install
}

build_zlib() {
    step "zlib"
    local s; s=$(source_dir zlib)
    fresh_build_dir zlib
    log_or_fail configure.log env CHOST=$HOST CC=$HOST-gcc-posix AR=$HOST-ar RANLIB=$HOST-ranlib \
        "$s/configure" --static --prefix="$PREFIX"
    log_or_fail make.log make -j"$JOBS" install
}

build_libpng() {
    step "libpng"
    local s; s=$(source_dir libpng1.6)
    fresh_build_dir libpng
    # Against the zlib built above.
    log_or_fail configure.log "$s/configure" --host=$HOST --prefix="$PREFIX" \
        CC=$HOST-gcc-posix CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" \
        --enable-static --disable-shared --disable-tools --without-binconfigs
    log_or_fail make.log make -j"$JOBS" install
}

cmake_build() { # cmake_build SOURCE ARGS...
    local s=$1; shift
    log_or_fail configure.log cmake -S "$s" -B . -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"
    log_or_fail make.log cmake --build . -j"$JOBS"
    log_or_fail install.log cmake --install .
}

build_libjpeg() {
    step "libjpeg-turbo"
    local s; s=$(source_dir libjpeg-turbo)
    fresh_build_dir libjpeg
    cmake_build "$s" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    # JUCE defines JPEG_INTERNALS, which needs jpegint.h (Debian's Linux -dev package
    # installs it too).
    install -m644 "$s/jpegint.h" "$PREFIX/include/"
    # JUCE includes <jpeglib.h> inside its own namespace after <windows.h>, whose
    # rpcndr.h already defines ::boolean, and then names jpeglibNamespace::boolean.
    # jconfig.h skips its typedef once rpcndr.h was seen; in C++ it must still declare
    # the same unsigned char typedef inside the namespace.
    sed -i 's|^#ifndef __RPCNDR_H__.*|#if !defined(__RPCNDR_H__) \|\| defined(__cplusplus)|' "$PREFIX/include/jconfig.h"
    grep -q 'defined(__cplusplus)' "$PREFIX/include/jconfig.h" \
        || { echo "jconfig.h: the boolean guard was not found; JUCE will not compile against it" >&2; exit 1; }
}

build_gtest() {
    step "GoogleTest"
    fresh_build_dir googletest
    cmake_build /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

started=$(date +%s)
mkdir -p "$PREFIX"
rm -f "$PREFIX/.stamp"
fetch_sources
build_libusb
build_zlib
build_libpng
build_libjpeg
build_gtest
record_sources
stamp_of >"$PREFIX/.stamp"
echo "Windows libraries built in $(( $(date +%s) - started ))s: $PREFIX"
