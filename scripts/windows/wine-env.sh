# shellcheck shell=bash
# Sourced: how the Windows programs run under wine here (wine-run.sh, test.sh).
export WINEARCH=win64 WINEDEBUG=-all
# No offer to install Mono or Gecko; no ALSA driver, which here finds no sound or MIDI
# hardware and would only print its errors.
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
