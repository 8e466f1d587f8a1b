#!/usr/bin/env bash
# Installs what is missing, builds, and starts the utility.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
orbitick_install_packages
orbitick_build
exec "$ORBITICK_BUILD/OrbitickUpgrade_artefacts/Release/orbitick-upgrade" "$@"
