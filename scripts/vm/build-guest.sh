#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the test guest from Debian's archive: Debian's own kernel (unpacked, never
# installed on the host) and a debootstrap minbase root with the program's runtime
# libraries, Xvfb, xdotool and xwd, packed with the kernel modules the USB
# gadget and MIDI need into one uncompressed initramfs (the fastest to unpack under
# software emulation).
#
#   scripts/vm/build-guest.sh [BINARY...]
#
# The shared libraries of each BINARY (found with ldd) bring their Debian packages
# into the root. Everything is cached outside the repository, in
# ${ORBITICK_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orbitick/vm}; the guest is
# rebuilt only when a piece of it is missing or its inputs changed (package list,
# kernel version, /init). Prints the guest's directory on the last line.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE=${ORBITICK_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orbitick/vm}
mkdir -p "$CACHE"
CACHE=$(cd "$CACHE" && pwd)
say() { echo "[build-guest $(date +%T)] $*" >&2; }

source "$HERE/../setup.sh"
orbitick_install_packages "${ORBITICK_VM_HOST_PACKAGES[@]}"
[ "$(id -u)" = 0 ] || { echo "build-guest.sh needs root (debootstrap, chroot)" >&2; exit 1; }

# What the guest itself runs: udev for the device nodes, the USB and ALSA tools the
# scenarios wait with, the X server and the tools that drive and photograph it. The
# photographs are taken with xwd and turned into PNG on the host: under emulation
# ImageMagick's import takes about 3 s a picture, xwd a fraction of that.
PACKAGES=(kmod udev usbutils alsa-utils procps psmisc util-linux
          xvfb xdotool x11-utils x11-apps fonts-dejavu-core
          libusb-1.0-0 libasound2 libfreetype6 libfontconfig1 libpng16-16 libjpeg62-turbo zlib1g
          # JUCE opens these with dlopen, so ldd does not show them
          libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1 libxrender1)

packageOfLibrary() {
    local lib=$1 owner
    owner=$(dpkg-query -S "$lib" 2>/dev/null || dpkg-query -S "/usr$lib" 2>/dev/null ||
            dpkg-query -S "${lib#/usr}" 2>/dev/null) || return 0
    echo "${owner%%:*}"
}

for binary in "$@"; do
    [ -f "$binary" ] || { echo "build-guest.sh: no such binary: $binary" >&2; exit 1; }
    while read -r lib; do
        PACKAGES+=("$(packageOfLibrary "$lib")")
    done < <(ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }')
done
PACKAGE_LIST=$(printf '%s\n' "${PACKAGES[@]}" | grep -v '^$' | sort -u | paste -sd, -)

KERNEL_PACKAGE=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
[ -n "$KERNEL_PACKAGE" ] || { apt-get update -qq; KERNEL_PACKAGE=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ { print $2; exit }'); }
KV=${KERNEL_PACKAGE#linux-image-}

STAMP=$( { echo "$PACKAGE_LIST"; echo "$KV"; cat "$HERE/guest-init" "$HERE/build-guest.sh"; } | md5sum | cut -c1-12)
if [ -f "$CACHE/vmlinuz" ] && [ -f "$CACHE/initrd.cpio" ] && [ "$(cat "$CACHE/guest.stamp" 2>/dev/null)" = "$STAMP" ]; then
    say "guest up to date ($CACHE)"
    echo "$CACHE"
    exit 0
fi

cd "$CACHE"

say "kernel $KV (Debian's package, unpacked)"
if [ ! -f "kernel-$KV/.unpacked" ]; then
    rm -rf kernel-* && mkdir "kernel-$KV"
    (cd "kernel-$KV" && apt-get download "$KERNEL_PACKAGE" >/dev/null 2>&1 && dpkg -x ./*.deb x && rm -f ./*.deb && touch .unpacked)
fi
cp "kernel-$KV/x/boot/vmlinuz-$KV" vmlinuz.new

# Bump ROOT_RECIPE when the way the root is made changes.
ROOT_RECIPE=2
ROOT_STAMP=$(echo "$ROOT_RECIPE $PACKAGE_LIST" | md5sum | cut -c1-8)
if [ ! -f "rootfs-$ROOT_STAMP.tar" ]; then
    say "root filesystem: debootstrap minbase with $PACKAGE_LIST"
    rm -rf rootfs rootfs-*.tar
    # the archive this machine's apt already uses
    MIRROR=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$MIRROR" ] || MIRROR=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list)
    if ! debootstrap --variant=minbase --include="$PACKAGE_LIST" bookworm rootfs "$MIRROR" > debootstrap.log 2>&1; then
        tail -20 debootstrap.log >&2
        exit 1
    fi
    # Xvfb's packages bring Mesa's drivers and LLVM for GLX, which nothing here uses:
    # without them the initramfs is half the size and the guest boots faster.
    rm -rf rootfs/var/cache/apt/archives/*.deb rootfs/var/lib/apt/lists/* rootfs/usr/share/doc/* \
           rootfs/usr/share/man/* rootfs/usr/share/locale/* rootfs/usr/share/info/* \
           rootfs/usr/lib/x86_64-linux-gnu/dri rootfs/usr/lib/x86_64-linux-gnu/libLLVM-*.so* \
           rootfs/usr/lib/x86_64-linux-gnu/libz3.so*
    tar -C rootfs -cf "rootfs-$ROOT_STAMP.tar.part" . && mv "rootfs-$ROOT_STAMP.tar.part" "rootfs-$ROOT_STAMP.tar"
    rm -rf rootfs
fi

say "staging root, kernel modules and /init"
rm -rf stage && mkdir stage && tar -C stage -xf "rootfs-$ROOT_STAMP.tar"
MODULES_FROM="kernel-$KV/x/lib/modules/$KV"
mkdir -p stage/tmp/allmodules/lib/modules
cp -a "$MODULES_FROM" stage/tmp/allmodules/lib/modules/
chroot stage depmod -b /tmp/allmodules "$KV"
# USB gadget on a dummy controller, USB MIDI on both sides, the ALSA sequencer, the
# 9p share, usbmon; with whatever they depend on.
WANT="virtio_pci 9pnet_virtio 9p dummy_hcd gadgetfs libcomposite usb_f_midi snd-usb-audio
      snd-seq snd-seq-midi snd-seq-midi-event snd-rawmidi usbmon"
MODULES=$(for m in $WANT; do chroot stage modprobe -d /tmp/allmodules -S "$KV" --show-depends "$m"; done |
          awk '$1 == "insmod" { print $2 }' | sed "s|^/tmp/allmodules/lib/modules/$KV/||" | sort -u)
rm -rf stage/tmp/allmodules
mkdir -p "stage/lib/modules/$KV"
cp "$MODULES_FROM"/modules.order "$MODULES_FROM"/modules.builtin "$MODULES_FROM"/modules.builtin.modinfo "stage/lib/modules/$KV/"
for m in $MODULES; do install -D -m644 "$MODULES_FROM/$m" "stage/lib/modules/$KV/$m"; done
chroot stage depmod "$KV"
install -m755 "$HERE/guest-init" stage/init
# An unprivileged user for the scenario whose device node may not be opened.
chroot stage sh -c 'getent passwd tester >/dev/null || useradd -m -u 1000 -U tester' 2>/dev/null ||
    echo 'tester:x:1000:1000::/home/tester:/bin/sh' >> stage/etc/passwd

say "initrd.cpio"
(cd stage && find . -print0 | cpio --null -o -H newc --quiet) > initrd.cpio.new
rm -rf stage
mv vmlinuz.new vmlinuz
mv initrd.cpio.new initrd.cpio
echo "$STAMP" > guest.stamp
say "kernel $KV, $(echo "$MODULES" | wc -w) modules, initrd $(du -h initrd.cpio | cut -f1)"
echo "$CACHE"
