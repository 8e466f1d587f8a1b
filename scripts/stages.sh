# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# Sourced by scripts/test.sh: runs the test command's stages one after another and
# sums them up.
#
#   stage_begin DIR           where each stage's log goes (DIR/NAME.log)
#   stage NAME COMMAND...     runs COMMAND (a function or a program) in a subshell with
#                             errexit; its output goes to the terminal and the log
#   stage_summary             one line per stage, then "N passed, M failed" over every
#                             test the stages ran; returns non-zero when a stage failed
#
# A stage's tests are counted from the closing lines of its runners: CTest's
# "P% tests passed, F tests failed out of T", and "NAME: P passed, F failed" from the
# project's own runners. A stage that failed without a failed test counted (a build
# that broke, a runner that died) counts as one failure.

stage_begin() {
    ORBITICK_STAGE_DIR=$1
    rm -rf "$ORBITICK_STAGE_DIR"
    mkdir -p "$ORBITICK_STAGE_DIR"
    ORBITICK_STAGE_ROWS=()
    ORBITICK_STAGE_PASSED=0
    ORBITICK_STAGE_FAILED=0
    ORBITICK_STAGE_STATUS=0
}

# Prints "passed failed" from a stage's log.
stage_count_tests() {
    awk '
        match($0, /[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/) {
            split(substr($0, RSTART, RLENGTH), w, " ")
            failed += w[4]; passed += w[9] - w[4]
        }
        /^[a-z][a-z0-9_-]*: [0-9]+ passed, [0-9]+ failed$/ {
            passed += $2; failed += $4
        }
        END { print passed + 0, failed + 0 }' "$1"
}

stage() {
    local name=$1; shift
    local log=$ORBITICK_STAGE_DIR/$name.log started=$SECONDS code
    echo
    echo "==== $name ($(date +%T))"
    set +e
    ( set -e; "$@" ) 2>&1 | tee "$log"
    code=${PIPESTATUS[0]}
    set -e
    local minutes passed failed
    minutes=$(awk -v s=$((SECONDS - started)) 'BEGIN { printf "%.1f", s / 60 }')
    read -r passed failed < <(stage_count_tests "$log")
    if [ "$code" != 0 ] && [ "$failed" = 0 ]; then failed=1; fi
    if [ "$code" = 0 ] && [ "$failed" != 0 ]; then code=1; fi   # a runner that hid a failure
    ORBITICK_STAGE_PASSED=$((ORBITICK_STAGE_PASSED + passed))
    ORBITICK_STAGE_FAILED=$((ORBITICK_STAGE_FAILED + failed))
    local verdict=passed
    if [ "$code" != 0 ]; then verdict=FAILED; ORBITICK_STAGE_STATUS=1; fi
    ORBITICK_STAGE_ROWS+=("$(printf '%-8s %-7s %5s min  %5d passed, %d failed' "$name" "$verdict" "$minutes" "$passed" "$failed")")
    echo "==== $name: $verdict in $minutes min (log: $log)"
}

stage_summary() {
    echo
    echo "==== Summary (logs in $ORBITICK_STAGE_DIR)"
    printf '%s\n' "${ORBITICK_STAGE_ROWS[@]}"
    echo "$ORBITICK_STAGE_PASSED passed, $ORBITICK_STAGE_FAILED failed"
    return "$ORBITICK_STAGE_STATUS"
}
