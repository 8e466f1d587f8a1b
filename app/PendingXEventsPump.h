// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Delivers X events and requests that Xlib holds in its own buffers on Linux.

    JUCE's event loop reads X events only when the X connection's socket turns
    readable. But Xlib also reads the socket whenever the program waits for a reply
    (painting, showing or raising a window does), and keeps any event that arrives
    meanwhile in its own queue: a click that came in during a repaint then waits there
    until the next X event wakes the loop, which on a quiet display may be never. The
    same holds for requests Xlib has buffered and not yet sent, such as showing a
    warning box. At each vertical blank of the given window (JUCE's own timer at the
    display's rate, which also paints the window) this sends what is buffered and
    hands any queued event to JUCE's own handler: no wake-up of its own. Elsewhere it
    does nothing.
*/
class PendingXEventsPump
{
public:
    /** Rides the vertical blank of the window the component is on (the program's
        main window, which lives as long as the program); the component must outlive
        the pump.
    */
    explicit PendingXEventsPump (juce::Component& onWindow);
    ~PendingXEventsPump();

private:
    static void deliverPending();

    std::optional<juce::VBlankAttachment> vBlank;

    JUCE_DECLARE_NON_COPYABLE (PendingXEventsPump)
};
