#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Style checked, not hoped for: clang-format (the committed .clang-format) over the C
# and C++ sources of the program, its tests, tools, benchmarks and fuzzers, and
# ShellCheck at warning level over every shell script, and the links of README.md and
# docs/ (scripts/check-links.py: every relative link and image to a file that exists,
# every anchor to a heading), every text the program can show quoted in
# docs/support.md and every quote there the program's (scripts/check-messages.py),
# every file, class and function that docs/architecture.md and its picture name
# existing and every #include going down the layers (scripts/check-architecture.py),
# and the licence of every file as the REUSE convention states it (reuse lint: an SPDX
# header in each source file, the licence texts under LICENSES/, .reuse/dep5 for the
# files that cannot carry a header). Prints every finding (a diff of what clang-format
# would change, ShellCheck's report, the dead links, the texts missing from the support
# page or quoted there wrongly, the dead names and the includes across the layers,
# reuse's report) and fails when there is one.
#
# usage: scripts/lint.sh           check
#        scripts/lint.sh --fix     rewrite the sources as clang-format has them, then check
#   Run by scripts/test.sh as its first stage (ORBITICK_LINT=0 skips it).
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
orbitick_install_packages python3 reuse
cd "$ORBITICK_ROOT" || exit

clang_format=clang-format-14   # the version Debian 12 has: another formats differently

# The sources clang-format keeps, as git knows them.
sources() {
    local dir
    for dir in app links upgrade testing tests tools bench fuzz; do
        git ls-files -- "$dir/*.cpp" "$dir/*.h" "$dir/*.c"
    done
}

# Every shell script: by its name, or by its first line (scripts/vm/guest-init, .ci/run).
shell_scripts() {
    local file
    git ls-files | while read -r file; do
        [ -f "$file" ] || continue
        case $file in
            *.sh) echo "$file" ;;
            *) head -n 1 "$file" | grep -qE '^#!.*[/ ](ba|da)?sh( |$)' && echo "$file" ;;
        esac
    done
}

# A file as clang-format has it, with its preprocessor lines as written: JUCE indents
# a directive inside a function to one column left of the code around it, which
# clang-format 14 cannot state (it would move every such line to the margin).
formatted() {
    "$clang_format" --style=file "$1" | awk '
        FNR == NR { if ($0 ~ /^[ \t]*#/) directive[count++] = $0; next }
        /^[ \t]*#/ && seen < count { print directive[seen++]; next }
        { print }' "$1" -
}

if [ "${1:-}" = --fix ]; then
    sources | while read -r file; do
        fixed=$(formatted "$file"; echo .)   # the dot keeps the file's last line break
        printf '%s' "${fixed%.}" >"$file"
    done
elif [ $# -gt 0 ]; then
    echo "usage: scripts/lint.sh [--fix]" >&2
    exit 2
fi

failed=0

unformatted=0
checked=0
while read -r file; do
    checked=$((checked + 1))
    diff -u --label "$file" --label "$file (clang-format)" "$file" <(formatted "$file") || unformatted=$((unformatted + 1))
done < <(sources)
if [ "$unformatted" = 0 ]; then
    echo "clang-format: $checked files, all in .clang-format's style"
else
    echo "clang-format: $unformatted of $checked files differ from .clang-format's style (above; scripts/lint.sh --fix rewrites them)"
    failed=$((failed + 1))
fi

mapfile -t scripts < <(shell_scripts)
if shellcheck -S warning "${scripts[@]}"; then
    echo "shellcheck: ${#scripts[@]} shell scripts, no findings at warning level"
else
    echo "shellcheck: findings in the ${#scripts[@]} shell scripts (above)"
    failed=$((failed + 1))
fi

python3 scripts/check-links.py || failed=$((failed + 1))
python3 scripts/check-messages.py || failed=$((failed + 1))
python3 scripts/check-architecture.py || failed=$((failed + 1))

# Only its verdict when it passes; its whole report when it does not.
if reuse lint >"${TMPDIR:-/tmp}/reuse-lint.$$" 2>&1; then
    echo "reuse: $(grep -o 'Files with license information: .*' "${TMPDIR:-/tmp}/reuse-lint.$$"), REUSE compliant"
else
    cat "${TMPDIR:-/tmp}/reuse-lint.$$"
    echo "reuse: not compliant (above: add an SPDX header, or an entry in .reuse/dep5 for a file that cannot have one)"
    failed=$((failed + 1))
fi
rm -f "${TMPDIR:-/tmp}/reuse-lint.$$"

echo "lint: $((6 - failed)) passed, $failed failed"
[ "$failed" = 0 ]
