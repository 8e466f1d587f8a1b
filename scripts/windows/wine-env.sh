# shellcheck shell=bash
# Sourced: how the Windows programs run under wine here (wine-run.sh, test.sh).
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
