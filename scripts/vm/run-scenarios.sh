#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# End-to-end on a real USB stack: boots the test guest (software emulation; KVM does
# not work on these machines) with the unmodified program, the simulated Orbitick as
# a USB gadget, Xvfb and xdotool, runs the scenarios of tests/vm in it, then judges
# on the host what the guest left behind: the device's records, the program's exit
# codes, and the on-screen texts read back from the screenshots with tesseract.
#
#   scripts/vm/run-scenarios.sh [SCENARIO...]       (default: tests/vm/scenarios.list)
#   scripts/vm/run-scenarios.sh --prepare           builds the program and the guest, and stops
#
# Environment: ORBITICK_BUILD (the build to take the program from, default build/),
# ORBITICK_VM_RESULTS (where results stay, default $ORBITICK_BUILD/vm-results),
# ORBITICK_VM_CACHE (the guest's cache, see build-guest.sh), ORBITICK_VM_TIMEOUT.
# Everything is built before the guest boots: emulation needs both cores.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ORBITICK_BUILD=${ORBITICK_BUILD:-$ROOT/build}
RESULTS=${ORBITICK_VM_RESULTS:-$ORBITICK_BUILD/vm-results}
TIMEOUT=${ORBITICK_VM_TIMEOUT:-2400}
say() { echo "[vm $(date +%T)] $*"; }
started=$(date +%s)

# Host tools: the emulator and the guest's makers come with build-guest.sh; the OCR here.
source "$ROOT/scripts/setup.sh"
orbitick_install_packages tesseract-ocr tesseract-ocr-eng python3

say "building the program, the device program and the ping-pong client"
if [ ! -f "$ORBITICK_BUILD/CMakeCache.txt" ]; then
    orbitick_build
fi
cmake --build "$ORBITICK_BUILD" -j"$(nproc)" --target OrbitickUpgrade orbitick-gadget orbitick-usb-pingpong
if grep -rqs -- '-march=native' "$ORBITICK_BUILD"/CMakeFiles/OrbitickUpgrade.dir/flags.make; then
    echo "run-scenarios.sh: the program is built with -march=native; the emulated CPU may lack it" >&2
    exit 1
fi

APP=$(find "$ORBITICK_BUILD/OrbitickUpgrade_artefacts" -type f -name orbitick-upgrade -perm -u+x | head -1)
GADGET=$(find "$ORBITICK_BUILD/testing/gadget" -type f -name orbitick-gadget -perm -u+x | head -1)
PINGPONG=$(find "$ORBITICK_BUILD/testing/gadget" -type f -name orbitick-usb-pingpong -perm -u+x | head -1)
for f in "$APP" "$GADGET" "$PINGPONG"; do [ -x "$f" ] || { echo "run-scenarios.sh: missing build output" >&2; exit 1; }; done

guestStarted=$(date +%s)
GUEST=$("$ROOT/scripts/vm/build-guest.sh" "$APP" "$GADGET" "$PINGPONG" | tail -1)
guestSeconds=$(( $(date +%s) - guestStarted ))
if [ "${1:-}" = --prepare ]; then
    say "guest ready in ${guestSeconds} s: $GUEST"
    exit 0
fi

# The share: the binaries, the guest's scripts, and an empty results folder.
SHARE=$(mktemp -d "${TMPDIR:-/tmp}/orbitick-vm-share.XXXXXX")
trap 'rm -rf "$SHARE"' EXIT
mkdir -p "$SHARE/bin" "$SHARE/tests" "$SHARE/results"
chmod 755 "$SHARE"   # the guest's unprivileged user runs the program from here too
cp "$APP" "$GADGET" "$PINGPONG" "$SHARE/bin/"
cp "$ROOT"/tests/vm/*.sh "$ROOT"/tests/vm/scenarios.list "$SHARE/tests/"
printf '#!/bin/sh\nexec /share/tests/guest-main.sh\n' > "$SHARE/guest-main.sh"
chmod +x "$SHARE/guest-main.sh" "$SHARE"/tests/*.sh
if [ $# -gt 0 ]; then printf '%s\n' "$@" > "$SHARE/tests/scenarios.list"; fi

say "booting the guest (scenarios: $(paste -sd' ' "$SHARE/tests/scenarios.list"))"
vmStarted=$(date +%s)
set +e
timeout --kill-after=10 "$TIMEOUT" qemu-system-x86_64 -accel tcg -smp 2 -m 2048 \
    -nodefaults -display none -serial stdio -no-reboot \
    -kernel "$GUEST/vmlinuz" -initrd "$GUEST/initrd.cpio" -append "console=ttyS0 quiet panic=-1" \
    -virtfs local,path="$SHARE",mount_tag=share,security_model=none,id=share </dev/null |
    tee "$SHARE/results/console.log" | grep --line-buffered -E '^\[ *[0-9.]+\]|^guest:'
vmCode=${PIPESTATUS[0]}
set -e
vmSeconds=$(( $(date +%s) - vmStarted ))
[ "$vmCode" = 124 ] && say "the guest ran out of time after $TIMEOUT s"

rm -rf "$RESULTS"
mkdir -p "$(dirname "$RESULTS")"
cp -r "$SHARE/results" "$RESULTS"
for picture in "$RESULTS"/*/*.xwd; do
    [ -f "$picture" ] || continue
    crop=()
    if [ -f "${picture%.xwd}.geometry" ]; then   # a screen picture: cut the window out
        eval "$(cat "${picture%.xwd}.geometry")"
        crop=(-crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage)
        rm "${picture%.xwd}.geometry"
    fi
    convert "xwd:$picture" "${crop[@]}" "${picture%.xwd}.png" && rm "$picture"
done
# Of the pictures of a progress window, the brightest: the others may be unpainted.
for first in "$RESULTS"/*/*-progress-1.png; do
    [ -f "$first" ] || continue
    best=$(for p in "${first%-1.png}"-*.png; do echo "$(identify -format '%[fx:mean]' "$p") $p"; done | sort -rn | head -1 | cut -d' ' -f2)
    mv "$best" "${first%-1.png}.png"
    rm -f "${first%-1.png}"-[0-9].png
done

say "judging the results in $RESULTS"
set +e
only=()
[ $# -gt 0 ] && only=(--only "$@")
# The image the build embedded, as its configuring named it.
source "$ORBITICK_BUILD/generated/product/product-info.sh"
python3 "$ROOT/tests/vm/check-results.py" "$RESULTS" "$ORBITICK_FIRMWARE" "${only[@]}"
checkCode=$?
set -e
say "guest build ${guestSeconds} s, guest run ${vmSeconds} s, all $(( $(date +%s) - started )) s"
exit $checkCode
