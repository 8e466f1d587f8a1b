// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

/** A user's mouse and keyboard on Linux: input made through the X server's own
    devices (XTest, by xdotool), which reaches the program's windows through JUCE's
    event loop as a user's does.
*/
namespace XServerInput
{
    /** Runs xdotool with these arguments. With pumpMeanwhile the message loop runs
        until it ends; without, whatever it makes waits for the loop, as input made
        while the message thread is busy does. True when xdotool succeeded.
    */
    bool xdotool (const juce::StringArray& arguments, bool pumpMeanwhile);

    /** Hands JUCE every event the X server has sent the program so far (the server
        has handled xdotool's input by the time xdotool ends), then runs the messages
        that handling them posted, before returning: everything happens at the message
        thread's present moment.
    */
    void handleEverythingSent();
}
