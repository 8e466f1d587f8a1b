// Every test program runs with JUCE's GUI support initialised on its main thread,
// which is then the message thread, as in the program.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "IgnoreXErrors.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();

   #if JUCE_WINDOWS
    // Under wine, JUCE's shutdown can hang: it stops a display-refresh thread that
    // waits for a vertical blank the virtual display never gives (each progress window
    // taken down already waits 10 s for it). The results are in; end here.
    std::fflush (stdout);
    std::fflush (stderr);
    std::_Exit (result);
   #endif

    return result;
}
