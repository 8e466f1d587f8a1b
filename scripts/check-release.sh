#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The test command's release stage: makes the release with scripts/release.sh, then
# checks the files it made as a user, Windows and a release engineer will meet them:
#
#   dist/      exactly the eight files; SHA256SUMS vouches for each (sha256sum -c); the
#              .zip holds the .exe (the same bytes), README.txt (the licence and where
#              the source is), LICENSE.txt and THIRD-PARTY-NOTICES.txt; RELEASE.txt
#              names this version, this commit and the embedded firmware as its bytes are
#   notices    every part the linker put into the .exe (its map) has its component's
#              section in the .zip's notices or is in the no-notice list, and every part
#              compiled into the Debian package's program its stanza in the package's
#              copyright; both checks fail without an entry; the notices' texts are
#              the source packages' own, the LGPL-2.1 and the IJG acknowledgement in them
#   sources    the source tarball holds the tracked files and SOURCE-INFO.txt (version,
#              commit, date); the third-party archive holds the .dsc and files of each
#              source package compiled in, and each verifies (dscverify)
#   SBOM       valid CycloneDX against CycloneDX's published JSON schema (the CycloneDX
#              library's validator, tools/sbom-validate); the same components as the
#              notices, the firmware's SHA-256 as RELEASE.txt's
#   hardening  the packaged program: hardening-check all yes, no hardening tag from
#              lintian at any level (scripts/package-deb.sh); the .exe: ASLR, high
#              entropy, DEP, stack protector, no link time, Windows 10 and 11
#              (scripts/windows/verify_pe.py)
#   same bytes the release made again from the unpacked source tarball in another
#              folder, later, under umask 077 and another time zone (and without ccache
#              with ORBITICK_RELEASE_CCACHE=0), is the same, byte for byte; diffoscope
#              shows any difference
#   signing    rehearsed with a throwaway CA made here: the signed .exe verifies against
#              it, the .zip and SHA256SUMS hold the signed file, and without its
#              signature it is the unsigned .exe; a wrong password, an expired
#              certificate and a signature that does not verify are refused with their
#              reason, leaving no .exe, .zip or SHA256SUMS
#
# Ends with "release: N passed, M failed".
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
set +e

source "$ORBITICK_ROOT/scripts/windows/common.sh"
orbitick_install_packages "${ORBITICK_RELEASE_PACKAGES[@]}" "${ORBITICK_RELEASE_TEST_PACKAGES[@]}"
# The SBOM's validator runs on Node.js; npm installs it as its lock file pins it.
command -v npm >/dev/null || orbitick_install_packages npm

dist=$ORBITICK_ROOT/dist
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# check WHAT COMMAND...: one check, its verdict on a line of its own.
check() {
    local what=$1
    shift
    if "$@" >"$work/check.log" 2>&1; then
        echo "ok    $what"
        passed=$((passed + 1))
    else
        echo "FAIL  $what"
        sed 's/^/      /' "$work/check.log"
        failed=$((failed + 1))
    fi
}

finish() {
    echo "release: $passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit
}

# ---- The release as the command in docs/releasing.md makes it.
echo "== scripts/release.sh"
if ! "$ORBITICK_ROOT/scripts/release.sh"; then
    echo "FAIL  scripts/release.sh"
    failed=$((failed + 1))
    finish
fi
source "$ORBITICK_ROOT/build-release/generated/product/product-info.sh"
name=$ORBITICK_PROGRAM_NAME version=$ORBITICK_VERSION
deb=${name}_${version}_amd64.deb exe=$name-$version-win64.exe zip=$name-$version-win64.zip
source_tar=$name-$version.tar.gz third_tar=$name-$version-third-party-source.tar sbom=$name-$version.cdx.json
third_party() { /usr/bin/python3 "$ORBITICK_ROOT/scripts/third_party.py" "$@"; }
exe_link=("$ORBITICK_ROOT/build-release-win/$name.map" "$ORBITICK_ROOT/build-release-win")
deb_link=("$ORBITICK_ROOT/build-release/$name.map" "$ORBITICK_ROOT/build-release")

echo "== What dist/ holds"
dist_holds_the_files() {
    diff <(ls "$dist") <(printf '%s\n' "$deb" "$exe" "$zip" "$source_tar" "$third_tar" "$sbom" RELEASE.txt SHA256SUMS |
                         LC_ALL=C sort)
}
check "dist/ holds $deb, $exe, $zip, $source_tar, $third_tar, $sbom, RELEASE.txt, SHA256SUMS and nothing else" \
    dist_holds_the_files

sums_cover_every_file() {
    (cd "$dist" && sha256sum --strict -c SHA256SUMS) &&
        diff <(awk '{ print $2 }' "$dist/SHA256SUMS") <(cd "$dist" && printf '%s\n' ./* | sed 's|^\./||' | grep -vx SHA256SUMS)
}
check "SHA256SUMS: sha256sum -c passes for every other file" sums_cover_every_file

mkdir "$work/zip"
zip_holds_exe_readme_licence_notices() {
    diff <(unzip -Z1 "$dist/$zip") <(printf '%s\n' "$exe" README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt) &&
        unzip -q -d "$work/zip" "$dist/$zip" &&
        cmp "$work/zip/$exe" "$dist/$exe" &&
        grep -q "WinUSB" "$work/zip/README.txt" &&
        grep -qF "%APPDATA%\\$name\\$name.log" "$work/zip/README.txt" &&
        readme=$(tr -d '\r' <"$work/zip/README.txt") &&
        grep -q "^Licence and source" <<<"$readme" &&
        tr '\n' ' ' <<<"$readme" | grep -F "$source_tar and $third_tar" >/dev/null &&
        tr -d '\r' <"$work/zip/LICENSE.txt" | cmp - /usr/share/common-licenses/GPL-3 &&
        grep -q "^Component: libusb" "$work/zip/THIRD-PARTY-NOTICES.txt"
}
check "the .zip holds the .exe (same bytes), README.txt (WinUSB, the log's place, licence, source), LICENSE.txt (the GPL-3.0), THIRD-PARTY-NOTICES.txt" \
    zip_holds_exe_readme_licence_notices

release_txt_tells_version_commit_firmware() {
    local firmware=$ORBITICK_FIRMWARE pages
    # The page count is the image header's first word, read here without the program.
    pages=$(od -An -tu4 -N4 --endian=little "$firmware" | tr -d ' ')
    grep -qx "$ORBITICK_PRODUCT_NAME $version" "$dist/RELEASE.txt" &&
        grep -qx "commit: *$(git -C "$ORBITICK_ROOT" rev-parse HEAD)\( with uncommitted changes\)\?" "$dist/RELEASE.txt" &&
        grep -qx "firmware: *$(basename "$firmware"), $(stat -c %s "$firmware") bytes, $pages pages, sha256 $(sha256sum "$firmware" | cut -d' ' -f1)" "$dist/RELEASE.txt" ||
        { cat "$dist/RELEASE.txt"; false; }
}
check "RELEASE.txt: the version, this commit, the firmware's size, pages and SHA-256" release_txt_tells_version_commit_firmware

echo "== Notices: what the linker put into the programs"
notices=$work/zip/THIRD-PARTY-NOTICES.txt
exe_parts_have_notices() {
    third_party check-exe "${exe_link[@]}" --deps "$ORBITICK_WIN_DEPS" --notices "$notices" --verbose
}
check "every part of the .exe's link has a notice in the .zip or is in the no-notice list" exe_parts_have_notices
# What the linker put into the .exe: how many members of each archive, and whose.
third_party parts "${exe_link[@]}" --deps "$ORBITICK_WIN_DEPS" | sed 's/([^)]*)\t/\t/' | sort | uniq -c |
    awk -F'\t' '{ printf "      %-60s %s\n", $1, $2 }'

deb_parts_have_copyright() { third_party check-deb "${deb_link[@]}" --verbose; }
check "every part compiled into the Debian package's program has its stanza in its copyright" deb_parts_have_copyright

# The checks bite: one entry fewer, and they fail, naming the part.
without_an_entry_the_check_fails() {
    local components=$work/components-without-libusb notices_without=$work/notices-without-zlib
    awk 'BEGIN { RS = ""; ORS = "\n\n" } !/^Component: libusb\n/' "$ORBITICK_ROOT/packaging/third-party/components" >"$components"
    ! grep -q "^Component: libusb$" "$components" || return
    ! third_party check-exe "${exe_link[@]}" --deps "$ORBITICK_WIN_DEPS" --notices "$notices" \
        --components "$components" >"$work/bite.log" || { cat "$work/bite.log"; return 1; }
    grep -F "deps:libusb-1.0.a(core.o): in no component" "$work/bite.log" || { cat "$work/bite.log"; return 1; }
    local rule
    rule=$(printf '#%.0s' {1..78})
    tr -d '\r' <"$notices" | awk -v RS="$rule\n" -v ORS="$rule\n" '!/^Component: zlib\n/' >"$notices_without"
    ! grep -q "^Component: zlib" "$notices_without" || return
    ! third_party check-exe "${exe_link[@]}" --deps "$ORBITICK_WIN_DEPS" --notices "$notices_without" >"$work/bite.log" ||
        { cat "$work/bite.log"; return 1; }
    grep -F "deps:libz.a(inflate.o): zlib has no section in" "$work/bite.log" || { cat "$work/bite.log"; return 1; }
    sed 's| modules/juce_core/\*||' "$ORBITICK_ROOT/packaging/linux/copyright" >"$work/copyright"
    ! grep -qF "modules/juce_core/*" "$work/copyright" || return
    ! third_party check-deb "${deb_link[@]}" --copyright "$work/copyright" >"$work/bite.log" || { cat "$work/bite.log"; return 1; }
    grep -F "build:libjuce_modules.a(juce_core.cpp.o): no \"Files: modules/juce_core/*\" stanza" "$work/bite.log" ||
        { cat "$work/bite.log"; return 1; }
}
check "without libusb's entry, zlib's notice or juce_core's copyright stanza, the checks fail and name the part" \
    without_an_entry_the_check_fails

mkdir "$work/third-party"
notices_texts_are_the_sources() {
    local text
    text=$(tr -d '\r' <"$notices")
    tar -xf "$dist/$third_tar" -C "$work/third-party" --strip-components=1 &&
        third_party check-texts --notices "$notices" --sources "$work/third-party" &&
        grep -q "^[[:space:]]*GNU LESSER GENERAL PUBLIC LICENSE$" <<<"$text" &&
        grep -q "^[[:space:]]*Version 2.1, February 1999$" <<<"$text" &&
        grep -qx "This software is based in part on the work of the Independent JPEG Group." <<<"$text"
}
check "the notices' texts are the source packages' own (LGPL-2.1 in full, the IJG acknowledgement)" notices_texts_are_the_sources

echo "== The sources"
source_tarball_has_the_tree() {
    local info
    info=$(tar -xzOf "$dist/$source_tar" "$name-$version/SOURCE-INFO.txt") || return
    echo "$info"
    grep -qx "version: $version" <<<"$info" &&
        grep -qx "commit: $(git -C "$ORBITICK_ROOT" rev-parse HEAD)\( with uncommitted changes\)\?" <<<"$info" &&
        grep -qx "date: $(date -u -d "@$(git -C "$ORBITICK_ROOT" log -1 --format=%ct)" +%Y-%m-%dT%H:%M:%SZ)" <<<"$info" &&
        diff <(tar -tzf "$dist/$source_tar" | sed "s|^$name-$version/||" | sort) \
             <({ git -C "$ORBITICK_ROOT" ls-files; echo SOURCE-INFO.txt; } | sort)
}
check "$source_tar: the tracked files and SOURCE-INFO.txt with version, commit and date" source_tarball_has_the_tree

third_party_archive_verifies() {
    local dsc expected
    expected=$(third_party sources --exe "${exe_link[@]}" --deb "${deb_link[@]}" --deps "$ORBITICK_WIN_DEPS" |
               while read -r package v; do echo "${package}_${v#*:}.dsc"; done | sort)
    diff <(cd "$work/third-party" && ls -- *.dsc | sort) <(echo "$expected") || return
    for package in juce libusb-1.0 libpng1.6 libjpeg-turbo zlib mingw-w64; do
        grep -q "^${package}_" <<<"$expected" || { echo "no $package in the archive"; return 1; }
    done
    for dsc in "$work/third-party"/*.dsc; do
        dscverify --no-sig-check "$dsc" >"$work/dscverify.log" 2>&1 || { cat "$work/dscverify.log"; return 1; }
        echo "verified: $(basename "$dsc")"
    done
}
check "$third_tar: the source packages compiled in (juce, libusb-1.0, libpng1.6, libjpeg-turbo, zlib, mingw-w64), each verified" \
    third_party_archive_verifies

echo "== The SBOM"
sbom_is_valid_cyclonedx() {
    (cd "$ORBITICK_ROOT/tools/sbom-validate" &&
        { cmp -s package-lock.json node_modules/.package-lock.json 2>/dev/null ||
              npm ci --ignore-scripts --no-audit --no-fund >"$work/npm.log" 2>&1 || { cat "$work/npm.log"; false; }; }) &&
        node "$ORBITICK_ROOT/tools/sbom-validate/validate.mjs" "$dist/$sbom"
}
check "$sbom: valid against CycloneDX's JSON schema (strict)" sbom_is_valid_cyclonedx
sbom_agrees() {
    third_party check-sbom "$dist/$sbom" --notices "$notices" --release "$dist/RELEASE.txt" --firmware "$ORBITICK_FIRMWARE" &&
        grep -q '"value": "dynamic: libusb-1.0.so.0 from libusb-1.0-0"' "$dist/$sbom" &&
        grep -q '"value": "compiled-in"' "$dist/$sbom"
}
check "$sbom: the notices' components, RELEASE.txt's firmware; the package's libusb a dynamic dependency" sbom_agrees

echo "== Hardening"
# Control-flow protection is marked only where the C library's start files are (see
# scripts/package-deb.sh): Debian 12's are not.
packaged_program_hardened() {
    local feature ok=0
    dpkg-deb -x "$dist/$deb" "$work/deb" || return
    hardening-check "$work/deb/usr/bin/$name" >"$work/hardening.log"
    cat "$work/hardening.log"
    for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
                   "Read-only relocations" "Immediate binding" "Stack clash protection"; do
        grep -q "^ $feature: yes" "$work/hardening.log" || { echo "not yes: $feature"; ok=1; }
    done
    grep -q "^ Control flow integrity: yes" "$work/hardening.log" ||
        ! readelf -n "$(gcc -print-file-name=Scrt1.o)" | grep -q "x86 feature: IBT, SHSTK" ||
        { echo "not yes: Control flow integrity"; ok=1; }
    ! grep -E '^[EWIPX]: .*hardening' "$ORBITICK_ROOT/build-release/lintian.log" && [ "$ok" = 0 ]
}
check "the packaged program: hardening-check yes (control flow as the C library allows), no lintian hardening tag" \
    packaged_program_hardened
check "the .exe: verify_pe.py" /usr/bin/python3 "$ORBITICK_ROOT/scripts/windows/verify_pe.py" "$dist/$exe"

# ---- The same bytes from the source tarball, unpacked in another folder, under other
# settings. ORBITICK_RELEASE_CCACHE=0 builds it without ccache (slower: JUCE twice).
ccache_use=${ORBITICK_RELEASE_CCACHE:-1}
echo "== The release again, from $source_tar unpacked in another folder ($([ "$ccache_use" = 0 ] && echo "without" || echo "with") ccache)"
clone=$work/source/$name-$version
started=$SECONDS
(
    umask 077
    export TZ=Pacific/Kiritimati ORBITICK_CCACHE=$ccache_use
    unset ORBITICK_BUILD ORBITICK_WIN_BUILD ORBITICK_DIST
    mkdir -p "$work/source" &&
        tar -xzf "$dist/$source_tar" -C "$work/source" --no-same-permissions || exit
    [ ! -d "$clone/.git" ] || exit
    "$clone/scripts/release.sh"
) >"$work/second-release.log" 2>&1
code=$?
echo "   built in $((SECONDS - started)) s"
tail -n 8 "$work/second-release.log"
same_bytes() {
    [ "$code" = 0 ] || { cat "$work/second-release.log"; return 1; }
    local path file different=0
    for path in "$dist"/*; do
        file=$(basename "$path")
        if ! cmp -s "$path" "$clone/dist/$file"; then
            echo "$file differs; diffoscope:"
            diffoscope --text - "$path" "$clone/dist/$file" | head -n 200
            different=1
        fi
    done
    diff <(ls "$dist") <(ls "$clone/dist") && [ "$different" = 0 ]
}
check "the release from the unpacked source tarball, in another folder, under umask 077 and TZ=Pacific/Kiritimati, gives the same bytes" same_bytes
rm -rf "$clone"

# ---- Signing, rehearsed with a throwaway CA and certificates made for this run.
echo "== Signing with a throwaway CA"
ca=$work/ca
mkdir -p "$ca/db"
make_certificates() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 2 \
        -subj "/CN=Orbitick throwaway test CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign || return
    : >"$ca/db/index.txt"
    echo 01 >"$ca/db/serial"
    cat >"$ca/ca.cnf" <<EOF
[ ca ]
default_ca = throwaway
[ throwaway ]
database = $ca/db/index.txt
serial = $ca/db/serial
new_certs_dir = $ca/db
certificate = $ca/ca.pem
private_key = $ca/ca.key
default_md = sha256
policy = any_name
unique_subject = no
[ any_name ]
commonName = supplied
[ code_signing ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
EOF
    printf 'throwaway password\n' >"$ca/password"
    printf 'not the password\n' >"$ca/wrong-password"
    local who dates
    for who in valid expired; do
        dates=(-days 2)
        [ "$who" = valid ] || dates=(-startdate 20200101000000Z -enddate 20210101000000Z)
        openssl req -newkey rsa:2048 -nodes -keyout "$ca/$who.key" -out "$ca/$who.csr" \
            -subj "/CN=Orbitick test signer ($who)" &&
            openssl ca -batch -notext -config "$ca/ca.cnf" -extensions code_signing "${dates[@]}" \
                -in "$ca/$who.csr" -out "$ca/$who.pem" &&
            openssl pkcs12 -export -inkey "$ca/$who.key" -in "$ca/$who.pem" -certfile "$ca/ca.pem" \
                -passout "file:$ca/password" -out "$ca/$who.p12" || return
    done
}
check "a throwaway CA, a valid and an expired code-signing certificate" make_certificates

# signed_release NAME PKCS12 PASSWORD-FILE CA-FILE: the release into $work/NAME, its output in NAME.log.
signed_release() {
    ORBITICK_DIST=$work/$1 ORBITICK_SIGN_PKCS12=$2 ORBITICK_SIGN_PASSWORD_FILE=$3 ORBITICK_SIGN_CA_FILE=$4 \
        "$ORBITICK_ROOT/scripts/release.sh" >"$work/$1.log" 2>&1
}

signed_release_verifies() {
    signed_release signed "$ca/valid.p12" "$ca/password" "$ca/ca.pem" || { cat "$work/signed.log"; return 1; }
    local signed=$work/signed
    osslsigncode verify -CAfile "$ca/ca.pem" -in "$signed/$exe" | grep -x "Signature verification: ok" &&
        grep -q "^signed: $exe by CN = Orbitick test signer (valid), SHA-256" "$work/signed.log" &&
        unzip -p "$signed/$zip" "$exe" | cmp - "$signed/$exe" &&
        (cd "$signed" && sha256sum --strict -c SHA256SUMS) &&
        ! grep -qF "throwaway password" "$work/signed.log" &&
        osslsigncode remove-signature -in "$signed/$exe" -out "$work/unsigned.exe" &&
        cmp "$work/unsigned.exe" "$dist/$exe"
}
check "signed: verifies against the CA, in the .zip and SHA256SUMS; without its signature the unsigned .exe" \
    signed_release_verifies

# refused NAME PKCS12 PASSWORD-FILE CA-FILE REASON: the release fails with REASON and leaves
# nothing that could be published as the Windows download.
refused() {
    local name=$1 reason=$5
    if signed_release "$1" "$2" "$3" "$4"; then
        echo "the release did not fail"; cat "$work/$name.log"; return 1
    fi
    grep -F "signing: $reason" "$work/$name.log" || { echo "no \"signing: $reason\" in:"; cat "$work/$name.log"; return 1; }
    ! grep -qF "throwaway password" "$work/$name.log" &&
        ! find "$work/$name" \( -name '*.exe' -o -name '*.zip' -o -name SHA256SUMS \) | grep .
}
check "a wrong password is refused; no .exe, .zip or SHA256SUMS" \
    refused wrong "$ca/valid.p12" "$ca/wrong-password" "$ca/ca.pem" "wrong password"
check "an expired certificate is refused; no .exe, .zip or SHA256SUMS" \
    refused expired "$ca/expired.p12" "$ca/password" "$ca/ca.pem" "the signing certificate expired on"
check "a signature that does not verify is refused; no .exe, .zip or SHA256SUMS" \
    refused unverified "$ca/valid.p12" "$ca/password" /etc/ssl/certs/ca-certificates.crt \
    "the signed executable does not verify"

finish
