#!/usr/bin/env bash
# Builds the Debian package with CPack: the program, the udev rule that lets the user
# at the seat reach the bootloader, and the desktop entry. Prints the package's path.
#
# usage: scripts/package-deb.sh          (ORBITICK_DEB_BUILD: build directory, default build-deb)
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# dpkg-shlibdeps turns the program's shared libraries into the package's dependencies.
orbitick_install_packages dpkg-dev desktop-file-utils

build=${ORBITICK_DEB_BUILD:-$ORBITICK_ROOT/build-deb}
export CCACHE_BASEDIR=$ORBITICK_ROOT
cmake -S "$ORBITICK_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORBITICK_BUILD_TESTS=OFF \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/orbitick-upgrade_*.deb
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/orbitick-upgrade_*.deb)

# What a user installs: the three files, in the places the system looks for them.
desktop-file-validate "$ORBITICK_ROOT/packaging/linux/orbitick-upgrade.desktop"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/orbitick-upgrade ./usr/lib/udev/rules.d/70-orbitick-bootloader.rules \
            ./usr/share/applications/orbitick-upgrade.desktop; do
    grep -q " $path\$" <<<"$contents" || { echo "$deb lacks $path" >&2; exit 1; }
done
echo "$deb"
