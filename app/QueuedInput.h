// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace juce
{
    class Component;
}

/** Throws away the clicks and key presses that reached the component's window while
    the message thread was held (the device check holds it for its wait and its USB
    traffic): they were aimed at what the window showed before, and would otherwise be
    handed to whatever it shows once the thread is free. The second click of a
    double-click on "Refresh" must not land on the "Upgrade" that the check brings.
    X11 and Windows; elsewhere nothing.
*/
void discardQueuedInput (juce::Component& component);
