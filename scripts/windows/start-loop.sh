#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Starts a Windows program under wine many times over, to catch the rare start that
# fails before the program prints a word (wine's loader errors name the cause, see
# wine-env.sh). The program is fwimage.exe checking the shipped image, the lightest
# of the project's programs: each start must end with exit 0 and "OK: 75 records".
# It runs LOOPS loops of RUNS starts each at once, in a wine session of its own kept
# up as in the Windows stage, and prints every start that ended otherwise, with what
# the program and wine printed. Uses the Windows build (scripts/windows/build.sh).
#
# usage: scripts/windows/start-loop.sh [LOOPS [RUNS]]     (default: 3 loops of 1000)
source "$(dirname "${BASH_SOURCE[0]}")/../setup.sh"
source "$ORBITICK_ROOT/scripts/windows/common.sh"
loops=${1:-3} runs=${2:-1000}

exe=$ORBITICK_WIN_BUILD/tools/fwimage/fwimage.exe
[ -f "$exe" ] && [ -f "$ORBITICK_WIN_BUILD/wine_session_keeper.exe" ] ||
    { echo "No Windows build in $ORBITICK_WIN_BUILD: run scripts/windows/build.sh first" >&2; exit 1; }
# The image that build embeds.
source "$ORBITICK_WIN_BUILD/generated/product/product-info.sh"
firmware=$ORBITICK_FIRMWARE

orbitick_ensure_display
export WINEPREFIX=$ORBITICK_WIN_BUILD/start-loop-prefix
source "$ORBITICK_ROOT/scripts/windows/wine-env.sh"
out=$(mktemp -d)
trap 'wineserver -k 2>/dev/null
      [ -n "${ORBITICK_XVFB_PID:-}" ] && kill "$ORBITICK_XVFB_PID" 2>/dev/null
      rm -rf "$out"' EXIT
orbitick_start_wine_session || exit 1

loop() { # loop N: RUNS starts, the failed ones appended to $out/failed.N
    local n=$1 i code
    for i in $(seq "$runs"); do
        code=0   # a failed start must not end the loop (the scripts run with set -e)
        "$ORBITICK_ROOT/scripts/windows/wine-run.sh" "$WINEPREFIX" "$exe" check "$firmware" \
            </dev/null >"$out/stdout.$n" 2>"$out/stderr.$n" || code=$?
        if [ "$code" != 0 ] || ! grep -q '^OK: 75 records' "$out/stdout.$n"; then
            { echo "$(date +%T) loop $n, start $i: exit $code"
              sed 's/^/  out: /' "$out/stdout.$n"; sed 's/^/  err: /' "$out/stderr.$n"; } >>"$out/failed.$n"
        fi
    done
}
echo "Starting fwimage.exe $((loops * runs)) times ($loops loops of $runs) under wine..."
start=$SECONDS
pids=()
for n in $(seq "$loops"); do loop "$n" & pids+=($!); done
wait "${pids[@]}"

cat "$out"/failed.* >"$out/failed" 2>/dev/null || true
failed=$(grep -c '^[0-9]' "$out/failed" || true)
echo "$((loops * runs)) starts in $((SECONDS - start)) s: $failed failed"
cat "$out/failed"
[ -s "$WINEPREFIX.server.log" ] && { echo "The wine server's messages:"; cat "$WINEPREFIX.server.log"; }
[ "$failed" = 0 ]
