#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds, from the checkout it stands in, the files a release publishes, into dist/
# (emptied first):
#
#   orbitick-upgrade_VERSION_amd64.deb      the Debian package (scripts/package-deb.sh:
#                                           lintian clean, hardening-check all yes)
#   orbitick-upgrade-VERSION-win64.exe      the 64-bit Windows executable
#   orbitick-upgrade-VERSION-win64.zip      that executable and README.txt for Windows users
#   RELEASE.txt                             the version, the commit and the embedded firmware
#   SHA256SUMS                              the SHA-256 of the files above, as sha256sum writes
#
# Built for release, in trees of their own (build-release, build-release-win): optimised,
# stripped, without the tests and their doubles. The same commit gives the same bytes
# wherever and whenever it is built: the compile date is the commit's (SOURCE_DATE_EPOCH),
# build paths are mapped away, the .exe carries no link time, and the archives' dates,
# owners and permissions are fixed.
#
# Signing: with ORBITICK_SIGN_PKCS12 and ORBITICK_SIGN_PASSWORD_FILE set, the .exe is
# Authenticode-signed and verified by scripts/sign-exe.sh before anything else of it
# reaches dist/; a failure leaves no .exe, .zip or SHA256SUMS there. Without them the
# .exe is unsigned, and the command says so.
#
# usage: scripts/release.sh
#   ORBITICK_DIST                where the files go (default: dist in the checkout)
#   ORBITICK_SIGN_PKCS12         the signing certificate and key (PKCS#12 file)
#   ORBITICK_SIGN_PASSWORD_FILE  the file that holds its password
#   ORBITICK_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (optional)
#   ORBITICK_SIGN_CA_FILE        CA certificates to verify the signature against
#                                (default: the system's)
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
source "$ORBITICK_ROOT/scripts/windows/common.sh"

dist=${ORBITICK_DIST:-$ORBITICK_ROOT/dist}
linuxTree=$ORBITICK_ROOT/build-release
windowsTree=$ORBITICK_ROOT/build-release-win

orbitick_install_packages "${ORBITICK_PACKAGE_PACKAGES[@]}" "${ORBITICK_WIN_BUILD_PACKAGES[@]}" \
                          "${ORBITICK_RELEASE_PACKAGES[@]}"

# Signing needs both variables; one alone is a mistake, found before the build.
signing=
if [ -n "${ORBITICK_SIGN_PKCS12:-}" ] || [ -n "${ORBITICK_SIGN_PASSWORD_FILE:-}" ]; then
    if [ -z "${ORBITICK_SIGN_PKCS12:-}" ] || [ -z "${ORBITICK_SIGN_PASSWORD_FILE:-}" ]; then
        echo "release: signing needs both ORBITICK_SIGN_PKCS12 and ORBITICK_SIGN_PASSWORD_FILE" >&2
        exit 1
    fi
    signing=yes
fi

# What the release is made of: the commit, and its time as the build's clock.
cd "$ORBITICK_ROOT" || exit
commit=$(git rev-parse HEAD 2>/dev/null) || {
    echo "release: $ORBITICK_ROOT is not a git checkout; a release records the commit it was built from" >&2
    exit 1
}
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    commit+=" with uncommitted changes"
    echo "release: WARNING: the checkout has uncommitted changes; these files are not for publishing"
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# The archives' times and the order of their members do not depend on the machine's
# settings, nor the permissions of what the build makes on the caller's umask.
export TZ=UTC LC_ALL=C.UTF-8
umask 022

# dist/ is emptied, but never a folder that holds anything but a release's files.
if [ -d "$dist" ] && find "$dist" -mindepth 1 \( -type d -o \! \( -name '*.deb' -o -name '*.exe' \
        -o -name '*.zip' -o -name RELEASE.txt -o -name SHA256SUMS \) \) -print -quit | grep -q .; then
    echo "release: $dist holds other files than a release's; name an empty folder in ORBITICK_DIST" >&2
    exit 1
fi
rm -rf "$dist"
mkdir -p "$dist"
work=$(mktemp -d)
finished=
# A release that did not finish leaves nothing that could be published as the Windows
# download, nor sums that would vouch for a part of it.
cleanup() {
    rm -rf "$work"
    [ -n "$finished" ] || rm -f "$dist"/*.exe "$dist"/*.zip "$dist/SHA256SUMS"
}
trap cleanup EXIT

# A certificate that will not sign is found before the build, not after it.
[ -z "$signing" ] || "$ORBITICK_ROOT/scripts/sign-exe.sh" --check

# Linux: the Debian package, with the release tool beside it for RELEASE.txt.
echo "== Linux release build ($linuxTree)"
orbitick_configure "$linuxTree" Release -DORBITICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$linuxTree" --target OrbitickUpgrade orbitick_packaging_docs fwimage -j"$(nproc)"
"$ORBITICK_ROOT/scripts/package-deb.sh" "$linuxTree" | tee "$work/package.log"
deb=$(tail -1 "$work/package.log")
source "$linuxTree/generated/product/product-info.sh"

# Windows: the executable alone.
echo "== Windows release build ($windowsTree)"
"$ORBITICK_ROOT/scripts/windows/build-deps.sh" "$ORBITICK_WIN_DEPS"
orbitick_configure_windows "$windowsTree" -DORBITICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$windowsTree" --target OrbitickUpgrade -j"$(nproc)"

exeName=$ORBITICK_PROGRAM_NAME-$ORBITICK_VERSION-win64
cp "$windowsTree/OrbitickUpgrade_artefacts/Release/$ORBITICK_PROGRAM_NAME.exe" "$work/$exeName.exe"
/usr/bin/python3 "$ORBITICK_ROOT/scripts/windows/pe_checksum.py" "$work/$exeName.exe"
if [ -n "$signing" ]; then
    "$ORBITICK_ROOT/scripts/sign-exe.sh" "$work/$exeName.exe" "$work/signed.exe" "$ORBITICK_PRODUCT_NAME"
    mv "$work/signed.exe" "$work/$exeName.exe"
else
    echo "release: the Windows executable is not signed (ORBITICK_SIGN_PKCS12 and ORBITICK_SIGN_PASSWORD_FILE are not set)"
fi

# The .zip for Windows users: the executable and its README, with fixed dates and
# permissions, and no owners or extra attributes (-X).
zipDir=$work/zip
mkdir "$zipDir"
cp "$work/$exeName.exe" "$zipDir/"
cp "$windowsTree/generated/windows/README.txt" "$zipDir/README.txt"
chmod 644 "$zipDir"/*
touch -d "@$SOURCE_DATE_EPOCH" "$zipDir"/*
(cd "$zipDir" && zip -X -9 -q "$work/$exeName.zip" "$exeName.exe" README.txt)

# What support needs to tell one download from another: the firmware as the release
# tool reports it, after the tool checked it as the program will.
firmware=$ORBITICK_ROOT/resources/firmware-orbitick-3.1.fw
fwimage=$linuxTree/tools/fwimage/fwimage
"$fwimage" check "$firmware" --digest-file "$firmware.sha256" >/dev/null || {
    echo "release: the embedded firmware fails the program's image check:" >&2
    "$fwimage" check "$firmware" --digest-file "$firmware.sha256" >&2
    exit 1
}
info=$("$fwimage" info "$firmware")
field() { sed -n "s/^$1: *//p" <<<"$info"; }

cp "$deb" "$dist/"
cp "$work/$exeName.exe" "$work/$exeName.zip" "$dist/"
cat >"$dist/RELEASE.txt" <<EOF
$ORBITICK_PRODUCT_NAME $ORBITICK_VERSION
commit:    $commit
date:      $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
firmware:  $(basename "$firmware"), $(field size), $(field "page count") pages, sha256 $(field sha256)
EOF
touch -d "@$SOURCE_DATE_EPOCH" "$dist"/*
(cd "$dist" && sha256sum -- * >SHA256SUMS)
finished=yes

echo "== Release $ORBITICK_VERSION in $dist"
(cd "$dist" && ls -l --time-style=+ -- * | awk '{ printf "%10d  %s\n", $5, $NF }')
cat "$dist/SHA256SUMS"
