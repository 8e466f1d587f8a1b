// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Before Xlib's headers, whose macros (None, Bool) clash with GoogleTest's names.
#include <gtest/gtest.h>

// JUCE's window system with its Xlib bindings, to put an event where Xlib keeps it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "PumpUntil.h"
#include "app/PendingXEventsPump.h"

#if JUCE_LINUX

namespace
{
    struct ClickTarget : juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        void mouseUp (const juce::MouseEvent&) override { ++releases; }
        int presses = 0, releases = 0;
    };
}

// A click that arrives while the program waits for a reply from the X server (as it
// does when it paints or shows a window) is read by Xlib into its own queue, and the
// socket that JUCE's loop waits on stays quiet: with nothing else happening on the
// display, the click was never handled.
TEST (PendingXEvents, AClickReadWhileWaitingForAReplyIsHandled)
{
    ClickTarget target;
    target.setBounds (100, 100, 200, 100);
    target.addToDesktop (0);
    target.setVisible (true);
    ASSERT_NE (target.getPeer(), nullptr);
    PendingXEventsPump pump { target };

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);
    auto* x11 = juce::X11Symbols::getInstance();
    const auto window = (::Window) target.getPeer()->getNativeHandle();

    // Let the new window's own events (mapping, exposure) be handled first.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    XEvent press {};
    press.xbutton.type = ButtonPress;
    press.xbutton.display = display;
    press.xbutton.window = window;
    press.xbutton.root = x11->xRootWindow (display, x11->xDefaultScreen (display));
    press.xbutton.x = 20;
    press.xbutton.y = 20;
    press.xbutton.x_root = 120;
    press.xbutton.y_root = 120;
    press.xbutton.button = Button1;
    press.xbutton.same_screen = True;
    press.xbutton.time = CurrentTime;

    int queued = 0;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x11->xSendEvent (display, window, False, ButtonPressMask, &press);
        x11->xSync (display, False); // the press comes back before the reply and waits in Xlib's queue
        queued = x11->xEventsQueued (display, QueuedAlready);
    }

    ASSERT_GT (queued, 0) << "the press should be waiting in Xlib's queue";
    EXPECT_TRUE (pumpUntil ([&] { return target.presses > 0; }, 10000)) << "the press was never handled";
    EXPECT_EQ (target.presses, 1);

    // Its release, or JUCE would take the button for held in every later test's window.
    XEvent release = press;
    release.xbutton.type = ButtonRelease;
    release.xbutton.state = Button1Mask;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x11->xSendEvent (display, window, False, ButtonReleaseMask, &release);
        x11->xFlush (display);
    }

    EXPECT_TRUE (pumpUntil ([&] { return target.releases > 0; }, 10000));
    EXPECT_FALSE (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());
}

#endif
