// Every test program runs with JUCE's GUI support initialised on its main thread,
// which is then the message thread, as in the program.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#if defined (__linux__)
 #include <X11/Xlib.h> // after gtest: its macros (None, Bool...) clash with gtest's names

namespace
{
    // The program, as a JUCE application, has X errors ignored by JUCE's own handler
    // (Xvfb without a window manager lacks atoms such as WM_STATE); a test program is
    // not a JUCE application, so it installs the same kind of handler itself.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }
}
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
   #if defined (__linux__)
    XSetErrorHandler (ignoreXError);
   #endif
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
