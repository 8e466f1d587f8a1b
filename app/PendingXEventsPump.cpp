// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// JUCE's window system and its Xlib bindings (JUCE opens Xlib itself: nothing of
// Xlib is linked here), before the header includes JUCE's module without them.
#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

#include "app/PendingXEventsPump.h"

PendingXEventsPump::PendingXEventsPump (juce::Component& onWindow)
{
   #if JUCE_LINUX
    // JUCE calls the window's vertical-blank listeners before it paints what is due:
    // what Xlib kept while an earlier paint waited for the server is handled at the
    // next one.
    vBlank.emplace (&onWindow, [] { deliverPending(); });
   #else
    juce::ignoreUnused (onWindow);
   #endif
}

PendingXEventsPump::~PendingXEventsPump() = default;

void PendingXEventsPump::deliverPending()
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    int queued = 0;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x11 = juce::X11Symbols::getInstance();
        x11->xFlush (display);
        queued = x11->xEventsQueued (display, QueuedAlready);
    }

    // JUCE's handler for the X connection takes every queued event, as it does when
    // the socket wakes it.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
   #endif
}
