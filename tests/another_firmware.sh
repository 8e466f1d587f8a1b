#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Another firmware version, built as docs/releasing.md tells a release engineer to:
# fwimage makes an image of version 3.2 (never written into resources/), and a build
# tree of its own is configured with it. Shows that configuring refuses the image when
# the version it is given is not the image's, and that the build it accepts tells the
# simulated device 3.2 (code 0x0182) after a whole upgrade behind the progress window,
# fills the package texts with 3.2, and that the SBOM generator names the image and
# 3.2 and its check passes against the image (and fails against the shipped one).
#
#   another_firmware.sh FWIMAGE SHIPPED_FIRMWARE TREE
#
# TREE is the build tree (the image and the logs go inside it). It stays between runs,
# so a rerun rebuilds only what changed; beside the main tree (build-another-firmware
# next to build), at the same depth, its compiles find the main tree's in ccache but for
# the few that read the firmware's generated headers.
set -u
fwimage=$1 shipped=$2 tree=$3 work=$3/another-firmware
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR=$root
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { echo "== $*"; }
started=$(date +%s)

mkdir -p "$work/image"
image=$work/image/firmware-orbitick-3.2.fw
step "the image: fwimage make --version 3.2"
# Written only when its bytes change, so that a rerun does not reconfigure the tree.
"$fwimage" make --pages 4-21,32-88 --bit31 5,40 --seed 32 --version 3.2 -o "$work/image/new.fw" >/dev/null ||
    { echo "FAIL: fwimage make"; exit 1; }
cmp -s "$work/image/new.fw" "$image" || mv "$work/image/new.fw" "$image"
(cd "$work/image" && sha256sum firmware-orbitick-3.2.fw >new.sha256 &&
     { cmp -s new.sha256 firmware-orbitick-3.2.fw.sha256 || mv new.sha256 firmware-orbitick-3.2.fw.sha256; })
"$fwimage" info "$image" | grep -qx 'version: *0x00000182' || fail "fwimage info does not give version 0x00000182"
"$fwimage" check "$image" --digest-file "$image.sha256" | grep -q '^OK: 75 records' || fail "fwimage check"

configure() { # TREE VERSION
    cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER_LAUNCHER=ccache \
          -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DORBITICK_FIRMWARE="$image" -DORBITICK_FIRMWARE_VERSION="$2"
}

step "configuring with the image and version 3.1 fails, naming both"
rm -rf "$work/mismatch"
if out=$(configure "$work/mismatch" 3.1 2>&1); then
    fail "configuring a 3.2 image as 3.1 succeeded"
else
    grep -q 'Firmware version mismatch' <<<"$out" && grep -q 'version field 0x182, which is 3.2' <<<"$out" &&
        grep -q 'ORBITICK_FIRMWARE_VERSION is 3.1' <<<"$out" || fail "configure's message: $out"
fi
rm -rf "$work/mismatch"

step "configuring and building with the image and version 3.2"
configure "$tree" 3.2 >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; echo "FAIL: configure"; exit 1; }
nice -n 10 cmake --build "$tree" -j"$(nproc)" --target embedded_version_tests >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; echo "FAIL: build"; exit 1; }
built=$(date +%s)

source "$tree/generated/product/product-info.sh"
[ "$ORBITICK_FIRMWARE" = "$image" ] && [ "$ORBITICK_FIRMWARE_VERSION" = 3.2 ] ||
    fail "product-info.sh: $ORBITICK_FIRMWARE $ORBITICK_FIRMWARE_VERSION"
grep -q 'BinaryData::firmwareorbitick3_2_fw;' "$tree/generated/EmbeddedFirmwareResource.h" ||
    fail "the resource alias does not name the 3.2 image's resource"
grep -q '^writes firmware version 3.2 into' "$tree/packaging/$ORBITICK_PROGRAM_NAME.1" || fail "the manual page"
grep -q 'writes firmware 3.2 into an Orbitick' "$tree/CPackConfig.cmake" || fail "the package's description"

step "a whole upgrade of the simulated device"
program=$(find "$tree/tests" -maxdepth 1 -name 'embedded_version_tests*' -type f -perm -u+x | head -1)
"$program" --gtest_output="json:$work/results.json" || fail "embedded_version_tests in the 3.2 build"
stored=$(python3 -c 'import json, sys
for suite in json.load(open(sys.argv[1]))["testsuites"]:
    for test in suite["testsuite"]:
        if "storedVersion" in test: print(test["storedVersion"])' "$work/results.json")
[ "$stored" = $((0x0182)) ] || fail "the device stored version ${stored:-nothing}, wanted 0x0182 (386)"

step "the SBOM's firmware, made as scripts/release.sh makes it"
third_party() { python3 "$root/scripts/third_party.py" "$@"; }
info=$("$fwimage" info "$ORBITICK_FIRMWARE")
cat >"$work/facts" <<FACTS
firmware_name=$(basename "$ORBITICK_FIRMWARE")
firmware_version=$ORBITICK_FIRMWARE_VERSION
firmware_size=$(stat -c %s "$ORBITICK_FIRMWARE")
firmware_sha256=$(sed -n 's/^sha256: *//p' <<<"$info")
FACTS
third_party sbom-firmware "$work/sbom.json" --facts "$work/facts" || fail "sbom-firmware"
python3 -c 'import json, sys
fw = json.load(open(sys.argv[1]))["components"][0]
sys.exit(0 if (fw["name"], fw["version"]) == ("firmware-orbitick-3.2.fw", "3.2") else 1)' "$work/sbom.json" ||
    fail "the SBOM names $(cat "$work/sbom.json")"
third_party check-firmware "$work/sbom.json" --firmware "$image" || fail "check-firmware against the 3.2 image"
if third_party check-firmware "$work/sbom.json" --firmware "$shipped" >"$work/shipped.txt"; then
    fail "check-firmware passed the 3.2 SBOM against the shipped image"
else
    grep -q "firmware version 3.2: the image's own version field says 3.1" "$work/shipped.txt" ||
        fail "check-firmware against the shipped image: $(cat "$work/shipped.txt")"
fi

echo "configure and build $((built - started)) s, all $(($(date +%s) - started)) s"
[ "$failures" = 0 ] && echo "another firmware version: every check passed"
exit $((failures > 0))
