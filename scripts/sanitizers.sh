#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The hardening runs, each in its own build tree with JUCE's modules compiled under
# the same flags (ccache keeps them between runs):
#   asan  the whole CTest suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#         LeakSanitizer checks every test program, the soak and the real program at exit
#   tsan  the threaded test programs under ThreadSanitizer: the upgrade run and the
#         shutdown during a run, the main component, the MIDI link's list refresh
#         against a search on a worker, the support log written from both threads
#   fuzz  a short run of each libFuzzer program
#
# The ASan suite and the fuzzers share one clang tree: JUCE's modules (minutes to
# compile) are built once for both, with libFuzzer's coverage instrumentation, which
# the test programs carry along unused.
#
# usage: scripts/sanitizers.sh [asan] [tsan] [fuzz]        (all three by default)
#   ORBITICK_ASAN_BUILD, ORBITICK_TSAN_BUILD: the trees (default build-asan and
#   build-tsan beside build); ORBITICK_FUZZ_SECONDS: length of each fuzzer's run
#   (default 10)
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

ORBITICK_ASAN_BUILD=${ORBITICK_ASAN_BUILD:-$ORBITICK_ROOT/build-asan}
ORBITICK_TSAN_BUILD=${ORBITICK_TSAN_BUILD:-$ORBITICK_ROOT/build-tsan}
suppressions=$ORBITICK_ROOT/tests/sanitizers

# A finding ends the program with an error, so the test that met it fails. The
# double is preloaded into the real program ahead of the ASan runtime in the
# end-to-end test, hence no link-order check; suppressions name third-party code only.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:verify_asan_link_order=0
export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0

orbitick_configure_asan_tree() {
    orbitick_configure "$ORBITICK_ASAN_BUILD" RelWithDebInfo -DORBITICK_SANITIZE=address,undefined -DORBITICK_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORBITICK_FUZZ_SECONDS="${ORBITICK_FUZZ_SECONDS:-10}" >/dev/null
}

run_asan() {
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite"
    orbitick_configure_asan_tree
    cmake --build "$ORBITICK_ASAN_BUILD" -j"$(nproc)"
    (cd "$ORBITICK_ASAN_BUILD" && ctest --output-on-failure -LE fuzz -j"$(nproc)")
}

run_tsan() {
    echo "== ThreadSanitizer: the threaded tests"
    orbitick_configure "$ORBITICK_TSAN_BUILD" RelWithDebInfo -DORBITICK_SANITIZE=thread >/dev/null
    local programs=(upgrade_tests main_component_tests midi_tests support_log_tests)
    cmake --build "$ORBITICK_TSAN_BUILD" --target "${programs[@]}" -j"$(nproc)"
    # Left to the ASan run: the fault-matrix slice (many upgrades, nothing new for the
    # threads) and two checks of the Refresh timer's milliseconds, which involve the
    # message thread alone and which TSan's slowdown would distort. One program at a
    # time, for the same reason.
    local filter="--gtest_filter=-FaultMatrixSlice.*:MainComponentTest.TwoClicksWithin100msGiveOneCheck:MainComponentTest.NoDeviceAtStartUpThenPluggedInAndRefreshed"
    local program log passed=0 failed=0 ok
    for program in "${programs[@]}"; do
        log=$ORBITICK_TSAN_BUILD/$program.log
        if "$ORBITICK_TSAN_BUILD/tests/$program" "$filter" >"$log" 2>&1; then
            ok=$(grep -c '^\[       OK \]' "$log")
            echo "tsan: $program: $ok tests passed, no reports"
            passed=$((passed + ok))
        else
            # A report ends the program at once: its passed tests count, and one failure.
            cat "$log"; echo "tsan: $program FAILED"
            passed=$((passed + $(grep -c '^\[       OK \]' "$log" || true)))
            failed=$((failed + $(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | grep . || echo 1)))
        fi
    done
    echo "tsan: $passed passed, $failed failed"
    [ "$failed" = 0 ]
}

run_fuzz() {
    echo "== libFuzzer: ${ORBITICK_FUZZ_SECONDS:-10} s of each fuzzer"
    orbitick_configure_asan_tree
    cmake --build "$ORBITICK_ASAN_BUILD" --target orbitick_fuzzers -j"$(nproc)"
    (cd "$ORBITICK_ASAN_BUILD" && ctest --output-on-failure -L fuzz -j"$(nproc)")
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    # clang and its runtimes (libFuzzer among them) come from Debian's packages.
    orbitick_install_packages clang libclang-rt-14-dev
    orbitick_ensure_display
    trap '[ -n "${ORBITICK_XVFB_PID:-}" ] && kill "$ORBITICK_XVFB_PID" 2>/dev/null; true' EXIT
    parts=("$@")
    [ ${#parts[@]} -gt 0 ] || parts=(asan tsan fuzz)
    for part in "${parts[@]}"; do
        started=$SECONDS
        case $part in
            asan|tsan|fuzz) "run_$part" ;;
            *) echo "usage: scripts/sanitizers.sh [asan] [tsan] [fuzz]" >&2; exit 1 ;;
        esac
        echo "== $part: passed in $((SECONDS - started)) s (build included)"
    done
fi
