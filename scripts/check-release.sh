#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The test command's release stage: makes the release with scripts/release.sh, then
# checks the files it made as a user, Windows and a release engineer will meet them:
#
#   dist/      exactly the five files; SHA256SUMS vouches for each (sha256sum -c); the .zip
#              holds the .exe (the same bytes) and README.txt; RELEASE.txt names this
#              version, this commit and the embedded firmware as its bytes are
#   hardening  the packaged program: hardening-check all yes, no hardening tag from
#              lintian at any level (scripts/package-deb.sh); the .exe: ASLR, high
#              entropy, DEP, stack protector, no link time, Windows 10 and 11
#              (scripts/windows/verify_pe.py)
#   same bytes the release made again from a fresh clone in another folder, later, under
#              umask 077 and another time zone, is the same, byte for byte; diffoscope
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

orbitick_install_packages "${ORBITICK_RELEASE_PACKAGES[@]}" "${ORBITICK_RELEASE_TEST_PACKAGES[@]}"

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

echo "== What dist/ holds"
dist_holds_the_five_files() {
    diff <(ls "$dist") <(printf '%s\n' "$deb" "$exe" "$zip" RELEASE.txt SHA256SUMS | LC_ALL=C sort)
}
check "dist/ holds $deb, $exe, $zip, RELEASE.txt, SHA256SUMS and nothing else" dist_holds_the_five_files

sums_cover_every_file() {
    (cd "$dist" && sha256sum --strict -c SHA256SUMS) &&
        diff <(awk '{ print $2 }' "$dist/SHA256SUMS") <(cd "$dist" && printf '%s\n' ./* | sed 's|^\./||' | grep -vx SHA256SUMS)
}
check "SHA256SUMS: sha256sum -c passes for every other file" sums_cover_every_file

zip_holds_exe_and_readme() {
    diff <(unzip -Z1 "$dist/$zip") <(printf '%s\n' "$exe" README.txt) &&
        unzip -p "$dist/$zip" "$exe" | cmp - "$dist/$exe" &&
        unzip -p "$dist/$zip" README.txt | grep -q "WinUSB" &&
        unzip -p "$dist/$zip" README.txt | grep -qF "%APPDATA%\\$name\\$name.log"
}
check "the .zip holds the .exe (same bytes) and README.txt (WinUSB, the log's place)" zip_holds_exe_and_readme

release_txt_tells_version_commit_firmware() {
    local firmware=$ORBITICK_ROOT/resources/firmware-orbitick-3.1.fw pages
    # The page count is the image header's first word, read here without the program.
    pages=$(od -An -tu4 -N4 --endian=little "$firmware" | tr -d ' ')
    grep -qx "$ORBITICK_PRODUCT_NAME $version" "$dist/RELEASE.txt" &&
        grep -qx "commit: *$(git -C "$ORBITICK_ROOT" rev-parse HEAD)\( with uncommitted changes\)\?" "$dist/RELEASE.txt" &&
        grep -qx "firmware: *firmware-orbitick-3.1.fw, $(stat -c %s "$firmware") bytes, $pages pages, sha256 $(sha256sum "$firmware" | cut -d' ' -f1)" "$dist/RELEASE.txt" ||
        { cat "$dist/RELEASE.txt"; false; }
}
check "RELEASE.txt: the version, this commit, the firmware's size, pages and SHA-256" release_txt_tells_version_commit_firmware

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

# ---- The same bytes from a fresh clone in another folder, under other settings.
echo "== The release again, from a fresh clone in another folder"
clone=$work/clone
(
    umask 077
    export TZ=Pacific/Kiritimati
    unset ORBITICK_BUILD ORBITICK_WIN_BUILD ORBITICK_DIST
    git clone -q "$ORBITICK_ROOT" "$clone" &&
        git -C "$clone" checkout -q --detach "$(git -C "$ORBITICK_ROOT" rev-parse HEAD)" || exit
    # Uncommitted changes go along, so that a developer's run compares like with like.
    git -C "$ORBITICK_ROOT" diff HEAD --binary | git -C "$clone" apply --allow-empty || exit
    "$clone/scripts/release.sh"
) >"$work/second-release.log" 2>&1
code=$?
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
check "a second build in another folder, under umask 077 and TZ=Pacific/Kiritimati, gives the same bytes" same_bytes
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
