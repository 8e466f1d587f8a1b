#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Authenticode-signs a Windows executable with SHA-256 (osslsigncode) and verifies the
# result; scripts/release.sh signs the release's .exe with it.
#
# usage: scripts/sign-exe.sh IN.exe OUT.exe DESCRIPTION
#        scripts/sign-exe.sh --check     (the certificate's checks alone, before a build)
#   ORBITICK_SIGN_PKCS12         the certificate, its chain and its key (PKCS#12 file)
#   ORBITICK_SIGN_PASSWORD_FILE  the file that holds the PKCS#12 file's password
#   ORBITICK_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (optional)
#   ORBITICK_SIGN_CA_FILE        CA certificates the signature must verify against
#                                (default: the system's)
#
# The password goes to openssl and osslsigncode as the name of its file, never as an
# argument, and is never printed. Before signing, the certificate must open with that
# password and be valid now; after signing, the signature must verify. Each failure ends
# the script with a line that says which, and leaves no OUT.exe.
set -euo pipefail

usage="usage: sign-exe.sh IN.exe OUT.exe DESCRIPTION | sign-exe.sh --check"
if [ "${1:-}" = --check ]; then
    in='' out='' description=''
else
    in=${1:?$usage}
    out=${2:?$usage}
    description=${3:?$usage}
fi
pkcs12=${ORBITICK_SIGN_PKCS12:?ORBITICK_SIGN_PKCS12 names the signing certificate}
passwordFile=${ORBITICK_SIGN_PASSWORD_FILE:?ORBITICK_SIGN_PASSWORD_FILE names the file with its password}
caFile=${ORBITICK_SIGN_CA_FILE:-/etc/ssl/certs/ca-certificates.crt}

fail() {
    echo "signing: $*" >&2
    [ -z "$out" ] || rm -f "$out"
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "$pkcs12" "$passwordFile" "$caFile"; do
    [ -r "$file" ] || fail "cannot read $file"
done

# openssl reads the password from the file's first line, as osslsigncode does.
if ! openssl pkcs12 -in "$pkcs12" -passin "file:$passwordFile" -nokeys -clcerts \
        -out "$work/certificate.pem" 2>"$work/openssl.log"; then
    if grep -qiE "mac verify (failure|error)|invalid password" "$work/openssl.log"; then
        fail "wrong password: ORBITICK_SIGN_PASSWORD_FILE does not open $pkcs12"
    fi
    fail "cannot read $pkcs12 as a PKCS#12 file: $(grep -m1 . "$work/openssl.log")"
fi
grep -q "BEGIN CERTIFICATE" "$work/certificate.pem" || fail "$pkcs12 holds no certificate of its own"

# A signature made with a certificate outside its validity does not verify on Windows.
subject=$(openssl x509 -in "$work/certificate.pem" -noout -subject -nameopt oneline | sed 's/^subject= *//')
notBefore=$(openssl x509 -in "$work/certificate.pem" -noout -startdate | cut -d= -f2)
notAfter=$(openssl x509 -in "$work/certificate.pem" -noout -enddate | cut -d= -f2)
openssl x509 -in "$work/certificate.pem" -noout -checkend 0 >/dev/null ||
    fail "the signing certificate expired on $notAfter ($subject)"
[ "$(date -u -d "$notBefore" +%s)" -le "$(date -u +%s)" ] ||
    fail "the signing certificate is not valid before $notBefore ($subject)"

[ -n "$out" ] || exit 0
rm -f "$out"

timestamp=()
if [ -n "${ORBITICK_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$ORBITICK_SIGN_TIMESTAMP_URL")
fi
osslsigncode sign -pkcs12 "$pkcs12" -readpass "$passwordFile" -h sha256 -n "$description" \
        "${timestamp[@]}" -in "$in" -out "$out" >"$work/sign.log" 2>&1 ||
    fail "osslsigncode could not sign $in: $(grep -v '^Succeeded' "$work/sign.log" | grep -m3 . | paste -sd ' ')"

if ! osslsigncode verify -CAfile "$caFile" -in "$out" >"$work/verify.log" 2>&1 ||
        ! grep -q "^Signature verification: ok" "$work/verify.log"; then
    fail "the signed executable does not verify against $caFile: $(grep -iE 'error|fail' "$work/verify.log" | head -3 | paste -sd ' ')"
fi
echo "signed: $(basename "$in") by $subject, SHA-256$([ ${#timestamp[@]} -eq 0 ] || echo ", time-stamped by $ORBITICK_SIGN_TIMESTAMP_URL"); the signature verifies"
