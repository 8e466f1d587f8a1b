#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# fwimage as a release engineer uses it: make, info and check, and one-line errors
# (never a crash) on bad input.
set -u
fwimage=$1 firmware=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
failures=0
expect() { # expect EXIT-CODE PATTERN command...
    local code=$1 pattern=$2; shift 2
    local out; out=$("$@" 2>&1); local rc=$?
    if [ "$rc" != "$code" ] || ! grep -qE -- "$pattern" <<<"$out"; then
        echo "FAIL: $* -> exit $rc (wanted $code), output: $out"; failures=$((failures + 1))
    fi
    if [ "$code" != 0 ] && [ "$(wc -l <<<"$out")" != 1 ]; then
        echo "FAIL: $* should print one line, printed: $out"; failures=$((failures + 1))
    fi
}

expect 0 '^OK: 75 records' "$fwimage" check "$firmware"
expect 0 '^OK' "$fwimage" check "$firmware" --digest-file "$firmware.sha256"
[ "$("$fwimage" info "$firmware" | grep -cE '^ +[0-9]+ +[0-9]+  [01]  0x')" = 75 ] || { echo "FAIL: info lists 75 records"; failures=$((failures + 1)); }

expect 0 'sha256' "$fwimage" make --pages 4-6,40 --bit31 5 --seed 3 -o "$work/a.fw"
expect 0 '^OK: 4 records' "$fwimage" check "$work/a.fw"
"$fwimage" info "$work/a.fw" | grep -qE '^ +[0-9]+ +5  1 ' || { echo "FAIL: page 5 carries bit 31"; failures=$((failures + 1)); }
expect 2 'digest' "$fwimage" check "$work/a.fw" --digest 0000000000000000000000000000000000000000000000000000000000000000

head -c 1000 "$work/a.fw" > "$work/short.fw"
expect 2 'size does not match' "$fwimage" check "$work/short.fw"
expect 1 'page count 4 needs 4156 bytes' "$fwimage" info "$work/short.fw"
printf '\xff\xff\xff\xff\x01\x00\x81\x01' > "$work/huge.fw"; head -c 24 /dev/zero >> "$work/huge.fw"
expect 1 'page count 4294967295 needs' "$fwimage" info "$work/huge.fw"
expect 2 'size does not match' "$fwimage" check "$work/huge.fw"
head -c 10 /dev/zero > "$work/tiny.fw"
expect 1 'shorter than the 28-byte minimum' "$fwimage" info "$work/tiny.fw"
expect 1 'no such file' "$fwimage" check "$work/missing.fw"
expect 1 'no such file' "$fwimage" info "$work/missing.fw"
expect 1 'listed twice' "$fwimage" make --pages 4-6,5 -o "$work/b.fw"
expect 1 'outside 4 to 127' "$fwimage" make --pages 3-6 -o "$work/b.fw"
expect 1 'outside 4 to 127' "$fwimage" make --pages 120-128 -o "$work/b.fw"
expect 1 'not a page' "$fwimage" make --pages 4-x -o "$work/b.fw"
expect 1 'unknown command' "$fwimage" bogus

if [ "$failures" = 0 ]; then echo "fwimage: all checks passed"; exit 0; fi
exit 1
