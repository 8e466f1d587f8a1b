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
#   orbitick-upgrade-VERSION-win64.zip      that executable, README.txt for Windows users,
#                                           LICENSE.txt and THIRD-PARTY-NOTICES.txt
#   orbitick-upgrade-VERSION.tar.gz         the project's source, SOURCE-INFO.txt in it
#   orbitick-upgrade-VERSION-third-party-source.tar
#                                           Debian's source packages of every library
#                                           compiled into either program
#   orbitick-upgrade-VERSION.cdx.json       the SBOM of both programs (CycloneDX)
#   RELEASE.txt                             the version, the commit and the embedded firmware
#   SHA256SUMS                              the SHA-256 of the files above, as sha256sum writes
#
# What is compiled in is read from the linker's map of each program's link (the trees
# are configured with ORBITICK_LINK_MAP): scripts/third_party.py turns it into the
# notices, the list of source packages and the SBOM, and stops the release when a part
# of either link has no notice (packaging/third-party/ says which component each part
# is). The source tarball builds without git: from its unpacked folder this command
# makes the same files again, which the test command's release stage checks.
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
source "$ORBITICK_ROOT/scripts/debian-sources.sh"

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

# What the release is made of: the commit, and its time as the build's clock; from git
# in a checkout, from SOURCE-INFO.txt in an unpacked source tarball.
cd "$ORBITICK_ROOT" || exit
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$ORBITICK_ROOT" ]; then
    checkout=git
    commit=$(git rev-parse HEAD)
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        commit+=" with uncommitted changes"
        echo "release: WARNING: the checkout has uncommitted changes; these files are not for publishing"
    fi
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
elif [ -f "$ORBITICK_ROOT/SOURCE-INFO.txt" ]; then
    checkout=tarball
    commit=$(sed -n 's/^commit: *//p' "$ORBITICK_ROOT/SOURCE-INFO.txt")
    SOURCE_DATE_EPOCH=$(sed -n 's/^source-date-epoch: *//p' "$ORBITICK_ROOT/SOURCE-INFO.txt")
    [[ $commit =~ ^[0-9a-f]{40} && $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || {
        echo "release: $ORBITICK_ROOT/SOURCE-INFO.txt names no commit and date" >&2
        exit 1
    }
else
    echo "release: $ORBITICK_ROOT is neither a git checkout nor an unpacked source tarball; a release records the commit it was built from" >&2
    exit 1
fi
export SOURCE_DATE_EPOCH
# The archives' times and the order of their members do not depend on the machine's
# settings, nor the permissions of what the build makes on the caller's umask.
export TZ=UTC LC_ALL=C.UTF-8
umask 022

# dist/ is emptied, but never a folder that holds anything but a release's files.
if [ -d "$dist" ] && find "$dist" -mindepth 1 \( -type d -o \! \( -name '*.deb' -o -name '*.exe' \
        -o -name '*.zip' -o -name '*.tar.gz' -o -name '*.tar' -o -name '*.cdx.json' -o -name RELEASE.txt \
        -o -name SHA256SUMS \) \) -print -quit | grep -q .; then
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
    [ -n "$finished" ] || rm -f "$dist"/*.exe "$dist"/*.zip "$dist"/*.cdx.json "$dist/SHA256SUMS"
}
trap cleanup EXIT

# A certificate that will not sign is found before the build, not after it.
[ -z "$signing" ] || "$ORBITICK_ROOT/scripts/sign-exe.sh" --check

# Linux: the Debian package, with the release tool beside it for RELEASE.txt.
echo "== Linux release build ($linuxTree)"
orbitick_configure "$linuxTree" Release -DORBITICK_BUILD_TESTS=OFF -DORBITICK_LINK_MAP=ON >/dev/null
cmake --build "$linuxTree" --target OrbitickUpgrade orbitick_packaging_docs fwimage -j"$(nproc)"
"$ORBITICK_ROOT/scripts/package-deb.sh" "$linuxTree" | tee "$work/package.log"
deb=$(tail -1 "$work/package.log")
source "$linuxTree/generated/product/product-info.sh"

# Windows: the executable alone.
echo "== Windows release build ($windowsTree)"
"$ORBITICK_ROOT/scripts/windows/build-deps.sh" "$ORBITICK_WIN_DEPS"
orbitick_configure_windows "$windowsTree" -DORBITICK_BUILD_TESTS=OFF -DORBITICK_LINK_MAP=ON >/dev/null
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

# What the linker put into each program, from its map.
third_party() { /usr/bin/python3 "$ORBITICK_ROOT/scripts/third_party.py" "$@"; }
exeLink=("$windowsTree/$ORBITICK_PROGRAM_NAME.map" "$windowsTree")
debLink=("$linuxTree/$ORBITICK_PROGRAM_NAME.map" "$linuxTree")

# Debian's source packages of every library compiled into either program, at the
# versions compiled in: fetched once into ORBITICK_SOURCES_CACHE (or copied from the
# ones scripts/windows/build-deps.sh fetched), each .dsc's checksums verified.
echo "== Third-party sources"
thirdPartyName=$ORBITICK_PROGRAM_NAME-$ORBITICK_VERSION-third-party-source
third_party sources --exe "${exeLink[@]}" --deb "${debLink[@]}" --deps "$ORBITICK_WIN_DEPS" >"$work/sources"
mkdir -p "$ORBITICK_SOURCES_CACHE"
debian_sources_apt "$ORBITICK_WIN_CACHE/apt"
dsc_members() { sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "$1"; }
members=()
while read -r package version; do
    dsc=$(debian_dsc_name "$package" "$version")
    if ! dscverify --no-sig-check "$ORBITICK_SOURCES_CACHE/$dsc" >/dev/null 2>&1; then
        if [ -f "$ORBITICK_WIN_CACHE/src/$dsc" ]; then
            mapfile -t files < <(dsc_members "$ORBITICK_WIN_CACHE/src/$dsc")
            (cd "$ORBITICK_WIN_CACHE/src" && cp "$dsc" "${files[@]}" "$ORBITICK_SOURCES_CACHE/")
        else
            debian_sources_update
            debian_source_fetch "$ORBITICK_SOURCES_CACHE" "$package" "$version" --download-only || {
                echo "release: the archive does not serve the source of $package $version:" >&2
                tail -n 5 "$ORBITICK_WIN_CACHE/apt/source-$package.log" >&2
                exit 1
            }
        fi
    fi
    dscverify --no-sig-check "$ORBITICK_SOURCES_CACHE/$dsc" >"$work/dscverify.log" 2>&1 || {
        echo "release: $dsc does not match its checksums:" >&2
        cat "$work/dscverify.log" >&2
        exit 1
    }
    echo "   $package $version: $dsc and its files verified"
    members+=("$dsc")
    mapfile -t -O "${#members[@]}" members < <(dsc_members "$ORBITICK_SOURCES_CACHE/$dsc")
done <"$work/sources"
mapfile -t members < <(printf '%s\n' "${members[@]}" | LC_ALL=C sort -u)
tar --create --file "$work/$thirdPartyName.tar" --directory "$ORBITICK_SOURCES_CACHE" --format=gnu \
    --owner=0 --group=0 --numeric-owner --mode=0644 --mtime="@$SOURCE_DATE_EPOCH" \
    --transform "s|^|$thirdPartyName/|" -- "${members[@]}"

# The .zip for Windows users: the executable, its README, the licence and the
# notices of what is compiled in, with Windows' line ends; fixed dates and permissions,
# and no owners or extra attributes (-X). A part of either link without its notice
# stops the release here.
zipDir=$work/zip
mkdir "$zipDir"
cp "$work/$exeName.exe" "$zipDir/"
cp "$windowsTree/generated/windows/README.txt" "$zipDir/README.txt"
sed 's/$/\r/' "$ORBITICK_ROOT/LICENSE" >"$zipDir/LICENSE.txt"
third_party notices "$zipDir/THIRD-PARTY-NOTICES.txt" --exe "${exeLink[@]}" --deps "$ORBITICK_WIN_DEPS" \
    --sources "$ORBITICK_SOURCES_CACHE" --exe-name "$exeName.exe" --source-archive "$thirdPartyName.tar"
third_party check-exe "${exeLink[@]}" --deps "$ORBITICK_WIN_DEPS" --notices "$zipDir/THIRD-PARTY-NOTICES.txt"
third_party check-deb "${debLink[@]}"
chmod 644 "$zipDir"/*
touch -d "@$SOURCE_DATE_EPOCH" "$zipDir"/*
(cd "$zipDir" && zip -X -9 -q "$work/$exeName.zip" "$exeName.exe" README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)

# The project's source, with what the build takes from git written into it; from an
# unpacked source tarball, that tree packed again (its SOURCE-INFO.txt is in it).
sourceName=$ORBITICK_PROGRAM_NAME-$ORBITICK_VERSION
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
printf '%s\n' "$ORBITICK_PRODUCT_NAME $ORBITICK_VERSION, source" "version: $ORBITICK_VERSION" \
    "commit: $commit" "date: $date" "source-date-epoch: $SOURCE_DATE_EPOCH" >"$work/SOURCE-INFO.txt"
sourceInfo=("$work/SOURCE-INFO.txt")
[ "$checkout" = git ] || sourceInfo=()
/usr/bin/python3 "$ORBITICK_ROOT/scripts/source_tarball.py" "$ORBITICK_ROOT" "$work/$sourceName.tar.gz" "$sourceName" \
    "${sourceInfo[@]}"

# What support needs to tell one download from another: the firmware as the release
# tool reports it, after the tool checked it as the program will. The image is the one
# the build embedded, and its version the one the build checked against the image's
# own version field (product-info.sh, from cmake/Firmware.cmake).
firmware=$ORBITICK_FIRMWARE
fwimage=$linuxTree/tools/fwimage/fwimage
"$fwimage" check "$firmware" --digest-file "$firmware.sha256" >/dev/null || {
    echo "release: the embedded firmware fails the program's image check:" >&2
    "$fwimage" check "$firmware" --digest-file "$firmware.sha256" >&2
    exit 1
}
info=$("$fwimage" info "$firmware")
field() { sed -n "s/^$1: *//p" <<<"$info"; }

cp "$deb" "$dist/"
cp "$work/$exeName.exe" "$work/$exeName.zip" "$work/$sourceName.tar.gz" "$work/$thirdPartyName.tar" "$dist/"
cat >"$dist/RELEASE.txt" <<EOF
$ORBITICK_PRODUCT_NAME $ORBITICK_VERSION
commit:    $commit
date:      $date
firmware:  $(basename "$firmware"), $(field size), $(field "page count") pages, sha256 $(field sha256)
EOF

# The SBOM, from the same facts: the links' maps, dpkg, the fetched sources, the files.
cat >"$work/facts" <<EOF
product=$ORBITICK_PRODUCT_NAME
version=$ORBITICK_VERSION
commit=$commit
date=$date
exe=$exeName.exe
deb=$(basename "$deb")
third_party_archive=$thirdPartyName.tar
firmware_name=$(basename "$firmware")
firmware_version=$ORBITICK_FIRMWARE_VERSION
firmware_size=$(stat -c %s "$firmware")
firmware_sha256=$(field sha256)
EOF
APT_CONFIG=$DEBIAN_SOURCES_APT third_party sbom "$dist/$sourceName.cdx.json" --exe "${exeLink[@]}" --deb "${debLink[@]}" \
    --deps "$ORBITICK_WIN_DEPS" --sources "$ORBITICK_SOURCES_CACHE" --facts "$work/facts" --dist "$dist" \
    --program "$linuxTree/OrbitickUpgrade_artefacts/Release/$ORBITICK_PROGRAM_NAME"
touch -d "@$SOURCE_DATE_EPOCH" "$dist"/*
(cd "$dist" && sha256sum -- * >SHA256SUMS)
finished=yes

echo "== Release $ORBITICK_VERSION in $dist"
(cd "$dist" && ls -l --time-style=+ -- * | awk '{ printf "%10d  %s\n", $5, $NF }')
cat "$dist/SHA256SUMS"
