# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""The closing lines of the lint stage's own checks, in one form for all of them."""


def verdict(name, findings, counts, all_well):
    """Prints each finding, then one line: NAME: N findings (above); COUNTS, or
    NAME: COUNTS: ALL_WELL. Returns the exit code."""
    for finding in findings:
        print(finding)
    if findings:
        print(f"{name}: {len(findings)} finding{'' if len(findings) == 1 else 's'} (above); {counts}")
        return 1
    print(f"{name}: {counts}: {all_well}")
    return 0
