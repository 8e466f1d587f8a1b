// Every test program runs with JUCE's GUI support initialised on its main thread,
// which is then the message thread, as in the program.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "IgnoreXErrors.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
