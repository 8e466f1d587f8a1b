# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# Debian's source packages, fetched with a private apt configuration: sourced by
# scripts/windows/build-deps.sh (the libraries it cross-builds) and scripts/release.sh
# (the third-party source archive). apt-get source needs deb-src entries; the private
# configuration holds them, made from this machine's Debian entries (same archive, same
# suites), so /etc/apt stays as it is. Both share one configuration and its package
# lists, in the Windows libraries' cache.
#
#   debian_sources_apt DIR                 writes DIR/apt.conf (idempotent) and sets
#                                          DEBIAN_SOURCES_APT to it
#   debian_sources_update                  apt-get update with it, once per shell
#   debian_source_fetch DIR PKG VERSION [--download-only]
#                                          apt-get source PKG=VERSION into DIR; 1 when
#                                          the archive does not serve it
#   debian_source_versions PKG             the versions the archive serves, newest first
#   debian_dsc_name PKG VERSION            the .dsc's file name (no epoch)

debian_sources_apt() {
    local apt=$1 f
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    : >"$apt/sources.list.new"
    rm -f "$apt/sources.list.d"/*.sources
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && grep -q 'debian-archive-keyring' "$f" || continue
        sed 's/^Types: *deb$/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$apt/sources.list.new"
    fi
    mv "$apt/sources.list.new" "$apt/sources.list"
    cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
EOF
    DEBIAN_SOURCES_APT=$apt/apt.conf
    DEBIAN_SOURCES_UPDATED=
}

debian_sources_update() {
    [ -z "${DEBIAN_SOURCES_UPDATED:-}" ] || return 0
    local log=${DEBIAN_SOURCES_APT%/*}/update.log
    APT_CONFIG=$DEBIAN_SOURCES_APT apt-get update >"$log" 2>&1 || {
        echo "apt-get update (deb-src) failed:" >&2
        tail -n 20 "$log" >&2
        return 1
    }
    DEBIAN_SOURCES_UPDATED=yes
}

debian_source_versions() {
    APT_CONFIG=$DEBIAN_SOURCES_APT apt-cache showsrc --only-source "$1" 2>/dev/null |
        sed -n 's/^Version: //p' | sort -u | sort -r -V
}

debian_dsc_name() {
    echo "${1}_${2#*:}.dsc"
}

debian_source_fetch() {
    local dir=$1 package=$2 version=$3 only=${4:-}
    local log=${DEBIAN_SOURCES_APT%/*}/source-$package.log
    # shellcheck disable=SC2086 # $only is one option or none
    (cd "$dir" && APT_CONFIG=$DEBIAN_SOURCES_APT apt-get source $only "$package=$version") >>"$log" 2>&1 &&
        [ -f "$dir/$(debian_dsc_name "$package" "$version")" ]
}
