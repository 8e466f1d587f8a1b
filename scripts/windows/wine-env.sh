# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# shellcheck shell=bash
# Sourced: how the Windows programs run under wine here (wine-run.sh, test.sh,
# start-loop.sh).
# Wine's own messages stay off, as they would mix with what the programs print, but
# for the errors of its loader (module) and memory manager (virtual): a program that
# cannot start (a DLL that failed to initialise, say) otherwise ends with a bare exit
# code, and these print nothing when a program starts as it should.
# ORBITICK_WINEDEBUG (say -all,err+all: every error of wine's, and no hint from
# Debian's wrapper about a missing 32-bit wine) turns more on to find out why a
# program failed.
export WINEARCH=win64 WINEDEBUG=${ORBITICK_WINEDEBUG:--all,err+module,err+virtual}
# No offer to install Mono or Gecko; no ALSA driver, which here finds no sound or MIDI
# hardware and would only print its errors.
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"

# Wine programs start without address space randomisation. Debian's wine has no
# preloader, so wine reserves its fixed addresses only once its loader and C library
# are up, and the kernel puts that library's heap anywhere in the 1 GiB above the
# loader (0x7d000000). About one start in 8,000 that heap (132 KiB at that point)
# covers the page that wine maps at 0x7ffe0000 for every Windows program (the data it
# shares with the system), and wine ends with exit code 1 before the program has run
# ("failed to map the shared user data"). Without randomisation the heap begins right
# after the loader, 47 MB below that page. Every process that wine starts for the
# session inherits the setting. Where the system refuses it (a container's seccomp
# rules), wine runs as before and test.sh says so.
if setarch -R true 2>/dev/null; then
    wine() { setarch -R wine "$@"; }
    wineboot() { setarch -R wineboot "$@"; }
fi
