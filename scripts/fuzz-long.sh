#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Runs every fuzzer for longer than the tests' few seconds and prints, per fuzzer, the
# executions made, the corpus it grew and its findings (crash, leak, time-out and
# out-of-memory inputs, kept beside its corpus in <fuzz build>/fuzz/work/NAME/).
#
# usage: scripts/fuzz-long.sh [SECONDS per fuzzer, default 600]
#   The fuzzers run one after another, from the ASan tree (ORBITICK_ASAN_BUILD, build-asan).
#   upgrade_run_fuzzer builds the upgrader's progress window, so without a display
#   the script starts Xvfb for the run, as the test command does.
source "$(dirname "${BASH_SOURCE[0]}")/sanitizers.sh"
orbitick_install_packages clang libclang-rt-14-dev
orbitick_ensure_display
trap '[ -n "${ORBITICK_XVFB_PID:-}" ] && kill "$ORBITICK_XVFB_PID" 2>/dev/null; true' EXIT
seconds=${1:-600}
orbitick_configure_asan_tree
cmake --build "$ORBITICK_ASAN_BUILD" --target orbitick_fuzzers -j"$(nproc)" >/dev/null

fuzzers=(image_check_fuzzer sysex_decoder_fuzzer version_code_fuzzer usb_link_fuzzer upgrade_run_fuzzer)
found=0
printf '%-22s %8s %14s %10s %8s %s\n' fuzzer seconds executions "exec/s" corpus findings
for fuzzer in "${fuzzers[@]}"; do
    work=$ORBITICK_ASAN_BUILD/fuzz/work/$fuzzer
    findings=$work/long-$(date +%Y%m%d-%H%M%S)
    mkdir -p "$work/corpus" "$findings"
    log=$findings/fuzzer.log
    "$ORBITICK_ASAN_BUILD/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work/corpus" "$ORBITICK_ROOT/fuzz/corpus/$fuzzer" >"$log" 2>&1 || true
    executions=$(awk '/stat::number_of_executed_units:/ {print $2}' "$log")
    rate=$(awk '/stat::average_exec_per_sec:/ {print $2}' "$log")
    artefacts=$(find "$findings" -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' | wc -l)
    found=$((found + artefacts))
    printf '%-22s %8s %14s %10s %8s %s\n' "$fuzzer" "$seconds" "${executions:-?}" "${rate:-?}" \
        "$(ls "$work/corpus" | wc -l)" "$([ "$artefacts" = 0 ] && echo none || echo "$artefacts in $findings")"
done
exit $((found > 0))
