#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Redraws the picture of the layers and threads in docs/architecture.md from its
# source, docs/architecture/layers-and-threads.dot, with Graphviz's dot. Run it after
# changing the .dot file, and commit both. The test command does not need Graphviz.
#
# usage: scripts/draw-architecture.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# shellcheck disable=SC2034 # read by orbitick_install_packages: Graphviz alone, not the build's packages
ORBITICK_PACKAGES=()
orbitick_install_packages graphviz
source=$ORBITICK_ROOT/docs/architecture/layers-and-threads.dot
dot -Tpng -Gdpi=96 "$source" -o "${source%.dot}.png"
echo "drew ${source%.dot}.png"
