# shellcheck shell=bash
# Sourced: how the Windows programs run under wine here (wine-run.sh, test.sh).
export WINEARCH=win64 WINEDEBUG=-all
# No offer to install Mono or Gecko; no ALSA driver, which here finds no sound or MIDI
# hardware and would only print its errors.
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
# No shader cache for the software OpenGL under wine's windows (JUCE's display-refresh
# thread draws through it). A program that ends tells the wine server first and then
# runs its Linux libraries' exit handlers, and the server kills with SIGKILL any
# program still there half a second later. The cache's exit handler waits for the
# cache's own thread, which on a busy machine took longer than that: the program was
# killed after its last line ("Killed", exit code 137) although it had passed.
export MESA_SHADER_CACHE_DISABLE=true
