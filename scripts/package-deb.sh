#!/usr/bin/env bash
# Builds the Debian package with CPack: the program, the udev rule that lets the user
# at the seat reach the bootloader, the desktop entry, the manual page, the copyright
# file and the changelog; then holds it to Debian's standard with lintian: any error or
# warning fails. Prints the package's path. Runs as root without a display (the test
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
echo "package: 1 passed, 0 failed"
echo "$deb"
