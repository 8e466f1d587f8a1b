#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# A Windows program started as the tests start theirs (wine-run.sh) runs without
# address space randomisation, so that its C library's heap begins right after wine's
# loader (0x7d000000) and can never cover the page that wine maps at 0x7ffe0000 for
# every program (see wine-env.sh; a heap there ended a start with exit code 1 before
# the program ran). The program is cmd.exe waiting for a line; its Linux process's
# memory map is read while it waits.
#
# usage: wine_layout_test.sh WINEPREFIX
set -uo pipefail
prefix=${1:?usage: wine_layout_test.sh WINEPREFIX}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Asked of the system here, not of wine-env.sh: a wine-env.sh that lost the setting
# must fail this test, not skip it.
if ! setarch -R true 2>/dev/null; then
    echo "SKIPPED: this system refuses programs without address space randomisation (setarch -R)"
    exit 77
fi

work=$(mktemp -d)
marker=layout-check-$$
mkfifo "$work/input"
"$here/../../scripts/windows/wine-run.sh" "$prefix" cmd /c "set /p line=$marker" \
    <"$work/input" >"$work/output" 2>&1 &
runner=$!
exec 3>"$work/input"   # cmd waits for its line until this closes
trap 'exec 3>&-; wait "$runner"; rm -rf "$work"' EXIT

pid=
for _ in $(seq 300); do
    pid=$(pgrep -f "cmd\.exe .*$marker" | head -1)
    [ -n "$pid" ] && grep -q '\[heap\]' "/proc/$pid/maps" 2>/dev/null && break
    kill -0 "$runner" 2>/dev/null || { echo "FAIL: cmd.exe ended before it was read:"; cat "$work/output"; exit 1; }
    sleep 0.2
done
heap=$(grep -m1 '\[heap\]' "/proc/$pid/maps" 2>/dev/null | cut -d- -f1)
[ -n "$heap" ] || { echo "FAIL: no cmd.exe with a heap found within 60 s"; exit 1; }
if (( 16#$heap >= 16#7d100000 )); then
    echo "FAIL: the heap of a wine program begins at 0x$heap, not right after wine's loader" \
         "(0x7d000000): its addresses are randomised"
    exit 1
fi
echo "ok    the heap of a wine program begins at 0x$heap, right after wine's loader"
