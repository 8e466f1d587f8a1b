#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the Debian package with CPack: the program, the udev rule that lets the user
# at the seat reach the bootloader, the desktop entry, the manual page, the copyright
# file and the changelog; then holds it to Debian's standard with lintian: any error or
# warning fails, and so does a hardening tag at any level or a "no" from hardening-check. Prints the package's path. Runs as root without a display (the test
# command's packaging stage) or as a user who has the packages.
#
# usage: scripts/package-deb.sh [TREE]
#   TREE: a configured build tree to package as it is (the test command passes the
#   one its linux stage built, so JUCE is not compiled once more for the package);
#   without it, a Release tree without the tests in ORBITICK_DEB_BUILD (build-deb).
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# dpkg-shlibdeps turns the program's shared libraries into the package's dependencies;
# lintian checks the package as Debian checks its own.
orbitick_install_packages "${ORBITICK_PACKAGE_PACKAGES[@]}"

if [ $# -gt 0 ]; then
    build=$(cd "$1" && pwd)
    cmake --build "$build" --target OrbitickUpgrade orbitick_packaging_docs -j"$(nproc)"
else
    build=${ORBITICK_DEB_BUILD:-$ORBITICK_ROOT/build-deb}
    orbitick_configure "$build" Release -DORBITICK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)"
fi
rm -f "$build"/orbitick-upgrade_*.deb
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/orbitick-upgrade_*.deb)

# What a user installs, in the places the system looks for it.
desktop-file-validate "$build/packaging/orbitick-upgrade.desktop"   # as the build filled it in
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/orbitick-upgrade ./usr/lib/udev/rules.d/70-orbitick-bootloader.rules \
            ./usr/share/applications/orbitick-upgrade.desktop \
            ./usr/share/man/man1/orbitick-upgrade.1.gz \
            ./usr/share/doc/orbitick-upgrade/copyright ./usr/share/doc/orbitick-upgrade/changelog.gz; do
    grep -q " $path\$" <<<"$contents" || { echo "$deb lacks $path" >&2; exit 1; }
done

# Debian's checks: an error or a warning fails (exit 2), and so does lintian failing to
# run (exit 1). Info and pedantic tags are kept in the log for whoever wants them.
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$build/lintian.log" 2>&1 || {
    echo "lintian finds errors or warnings in $deb:" >&2
    grep -v '^running with root privileges' "$build/lintian.log" >&2
    exit 1
}
echo "lintian: no errors or warnings ($(grep -c '^[IP]: ' "$build/lintian.log") info and pedantic tags in $build/lintian.log)"
# Hardening, at every level lintian has: Debian reports a missing flag as an info tag.
if grep -E '^[EWIPX]: .*hardening' "$build/lintian.log" >&2; then
    echo "lintian reports missing hardening in $deb (above)" >&2
    exit 1
fi

# The program as the package installs it, held to Debian's hardening check: PIE, the
# stack protector, fortified libc calls, RELRO, immediate binding, stack clash and
# control-flow protection. Any "no" fails, with one exception the platform forces:
#
# Control-flow protection (Intel CET) is marked in a program only when every object
# linked into it is marked. The project's and JUCE's objects are (-fcf-protection,
# checked below), but Debian 12's C library is built without CET: its start files
# (Scrt1.o, crti.o, crtn.o, in every program) carry no mark, so no program linked here
# gets one, Debian's own included. Forcing the mark (ld -z ibt -z shstk) would claim
# branch landing pads that their _start and _init do not have. So that one "no" passes
# while the start files lack the mark, and only then.
unpacked=$build/deb-contents
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
hardening-check "$unpacked/usr/bin/orbitick-upgrade" >"$build/hardening-check.log" 2>&1 || true  # judged below
sed 's/^/  /' "$build/hardening-check.log"
cet='x86 feature: IBT, SHSTK'
accepted='^$'
unmarked=0
# Prints how many of the objects in FILE (an object file or a static library) are marked.
cet_marks() {
    local total
    total=$(ar t "$1" 2>/dev/null | grep -c '\.o$') || total=1
    echo "$(readelf -n "$1" | grep -c "$cet") of $total"
}
if ! readelf -n "$(gcc -print-file-name=Scrt1.o)" | grep -q "$cet"; then
    accepted='^ Control flow integrity: no'
    echo "  The C library's start files carry no CET mark here; the program's own objects:"
    while read -r file; do
        marks=$(cet_marks "$file")
        echo "    ${file#"$build"/}: $marks marked"
        [ "${marks%% *}" = "${marks##* }" ] || unmarked=1
    done < <(find "$build" -maxdepth 1 -name 'lib*.a'
             find "$build/CMakeFiles" -path '*/OrbitickUpgrade.dir/*.o' -o -path '*/orbitick_embedded_firmware.dir/*.o')
fi
if grep -v "$accepted" "$build/hardening-check.log" | grep -q ': no' || [ "$unmarked" != 0 ] ||
        ! grep -q ': yes' "$build/hardening-check.log"; then
    echo "hardening-check: the packaged program lacks hardening (above)" >&2
    exit 1
fi
echo "package: 1 passed, 0 failed"
echo "$deb"
