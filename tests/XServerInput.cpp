// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include <juce_core/system/juce_TargetPlatform.h>

// JUCE's window system with its Xlib bindings (JUCE opens Xlib itself).
#if JUCE_LINUX
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

 #include "PumpUntil.h"
 #include "XServerInput.h"

bool XServerInput::xdotool (const juce::StringArray& arguments, bool pumpMeanwhile)
{
    juce::ChildProcess process;
    juce::StringArray command ("xdotool");
    command.addArray (arguments);

    if (! process.start (command, 0))
        return false;

    if (pumpMeanwhile && ! pumpUntil ([&] { return ! process.isRunning(); }, 20000))
        return false;

    return process.waitForProcessToFinish (20000) && process.getExitCode() == 0;
}

void XServerInput::handleEverythingSent()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    {
        // The reply comes after every event the server sent before it: all of them
        // are in Xlib's queue once it is here.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }

    // JUCE's handler for the X connection, as the loop calls it: every queued event.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));

    // Messages are handled in the order they were posted (a button posts its click for
    // Return): once this one has come, so have they.
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    pumpUntil ([handled] { return *handled; }, 30000);
}
#endif
