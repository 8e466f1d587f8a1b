// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// JUCE's window system with its Xlib bindings on Linux (JUCE opens Xlib itself).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/QueuedInput.h"

#if JUCE_WINDOWS
 #include "links/WindowsHeader.h"
#endif

void discardQueuedInput (juce::Component& component)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return;

   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    // The round trip brings every event the server sent before it into Xlib's queue,
    // from where the window's presses and releases are taken out unseen.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    x11->xSync (display, False);

    const auto window = (::Window) peer->getNativeHandle();
    XEvent event;

    while (x11->xCheckWindowEvent (display, window, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask,
                                   &event))
    {
    }
   #elif JUCE_WINDOWS
    const auto window = (HWND) peer->getNativeHandle();
    MSG message;

    while (PeekMessageW (&message, window, WM_LBUTTONDOWN, WM_MOUSELAST, PM_REMOVE)
           || PeekMessageW (&message, window, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE))
    {
    }
   #endif
}
