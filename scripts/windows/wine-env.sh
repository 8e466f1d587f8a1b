# shellcheck shell=bash
# Sourced: how the Windows programs run under wine here (wine-run.sh, test.sh).
# Wine's own messages stay off, as they would mix with what the programs print;
# ORBITICK_WINEDEBUG (say -all,err+all: wine's errors alone, and no hint from
# Debian's wrapper about a missing 32-bit wine) turns them on to find out why a
# program failed.
export WINEARCH=win64 WINEDEBUG=${ORBITICK_WINEDEBUG:--all}
# No offer to install Mono or Gecko; no ALSA driver, which here finds no sound or MIDI
# hardware and would only print its errors.
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
