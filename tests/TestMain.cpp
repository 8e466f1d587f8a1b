// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Every test program runs with JUCE's GUI support initialised on its main thread,
// which is then the message thread, as in the program.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "IgnoreXErrors.h"
#include "links/WindowsHeader.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();

   #if JUCE_WINDOWS
    // Under wine, JUCE's shutdown can hang: it stops a display-refresh thread that
    // waits for a vertical blank the virtual display never gives (each progress window
    // taken down already waits 10 s for it). The results are in; end here, at once:
    // TerminateProcess rather than _Exit, which ends through ExitProcess and so runs
    // every DLL's detach and, under wine, the Linux libraries' exit handlers after the
    // wine server has been told that the program is gone. The server kills a program
    // still there half a second later, and a passed test then read "Killed".
    std::fflush (stdout);
    std::fflush (stderr);
    TerminateProcess (GetCurrentProcess(), (UINT) result);
   #endif

    return result;
}
