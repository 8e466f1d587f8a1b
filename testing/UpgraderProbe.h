// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "upgrade/FirmwareUpgrader.h"

/** What tests and benchmarks reach inside a FirmwareUpgrader and the program never
    does: its image and MIDI link, the outcome of its last run, and every value and
    text that its progress window is told. A friend of the upgrader, as
    LibusbDoubleAccess is of the simulated bus.
*/
struct UpgraderProbe
{
    static const FirmwareImage& image (const FirmwareUpgrader& upgrader) { return upgrader.image; }
    static const MIDISysExComm& midi (const FirmwareUpgrader& upgrader) { return upgrader.midi; }

    /** Read only once the worker has ended, as the completion callback does. */
    static bool upgradeSucceeded (const FirmwareUpgrader& upgrader) { return upgrader.upgradeSucceeded; }

    /** What JUCE's progress window does when it finds the worker not running: here, as
        after a thread that could not be started, without any run.
    */
    static void completeWithoutRun (FirmwareUpgrader& upgrader) { upgrader.threadComplete (false); }

    /** Called on the worker thread; set before a run, never during one. */
    static void observeProgress (FirmwareUpgrader& upgrader, std::function<void (double)> observer)
    {
        upgrader.progressListener = std::move (observer);
    }

    static void observeStatus (FirmwareUpgrader& upgrader, std::function<void (const juce::String&)> observer)
    {
        upgrader.statusListener = std::move (observer);
    }
};
