// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "HoldGate.h"
#include "PumpUntil.h"
#include "UpgradeHarness.h"

#include <gtest/gtest.h>

#include <atomic>

// Quitting while an upgrade runs: the upgrader is destroyed on the message thread at
// many points of the run. The worker must leave at its next exit check, the program
// must not crash, the thread must not be killed inside a transfer, and no completion
// callback may follow. Each point is a frame of the run (after the device check), at
// which the device holds its answer until the program has been asked to close. (Asking
// right after the launch names no point: showing the progress window may take longer
// than a whole run, as it does under wine.)
TEST (ShutdownDuringARun, DestroyingTheUpgraderAtManyPointsOfARun)
{
    // The verifying pass sends 75 pages of 19 frames; the writing pass sends them again,
    // each followed by its program command, then erases, the version and the restart.
    constexpr size_t framesOfTheRun = 1425 + 1514, framesOfAPage = 20;

    // The first frame, the last of the first page, mid-verify, the first frame of the
    // writing pass, mid-write, the erase of the pages after the image, the restart.
    for (size_t atFrame : { size_t (1), size_t (19), size_t (700), size_t (1426), size_t (2200), size_t (2930),
                            framesOfTheRun })
    {
        SCOPED_TRACE ("closed at frame " + std::to_string (atFrame));
        UpgradeHarness harness;
        auto& upgrader = harness.makeUpgrader();
        ASSERT_TRUE (upgrader.checkDevice());
        harness.bus.clearRecord();
        FrameGate gate (*harness.device, atFrame);

        upgrader.launchThread();
        ASSERT_TRUE (pumpUntil ([&] { return gate.hasReached(); }, 60000)) << "the run never got there";

        upgrader.signalThreadShouldExit(); // as the main component does before its members go
        gate.open();
        // A step ends within seconds even when every transfer times out; this only
        // keeps a stuck worker from hanging the test.
        ASSERT_TRUE (upgrader.waitForThreadToExit (60000));
        harness.upgrader.reset();
        EXPECT_EQ (harness.completions(), 0u);

        // The worker left at its next exit check: at most the rest of the page it was at.
        const auto frames = harness.bus.frames();
        EXPECT_LE (frames.size(), atFrame + framesOfAPage) << "the worker went on after it was asked to leave";
        EXPECT_EQ (frames.size(), gate.arrivals());

        ASSERT_FALSE (frames.empty());
        EXPECT_TRUE (frames.back().replied) << "the worker was cut off inside a transaction";

        // Let the message loop run on: a late window timer must not call back into a dead object.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
        EXPECT_EQ (harness.bus.frameCount(), frames.size()) << "nothing is sent once the upgrader is gone";
        EXPECT_TRUE (harness.device->state().violations.empty());
    }
}

// The restart wait polls the MIDI devices 20 times, 100 ms apart, each poll shown on
// the bar. The worker is held at its second poll while the program is asked to close;
// it must stop at its next exit check, one poll later at most, and not wait out the
// two seconds to report a reconnect failure.
TEST (ShutdownDuringARun, DestroyingDuringTheRestartWait)
{
    UpgradeHarness harness;
    harness.instrumentReturnsAfterRestart = false;
    auto& upgrader = harness.makeUpgrader();
    ASSERT_TRUE (upgrader.checkDevice());

    // Each poll of the restart wait is one arrival at the gate.
    HoldGate gate (2);
    std::atomic<bool> waiting { false };
    UpgraderProbe::observeStatus (upgrader, [&] (const juce::String& text) {
        waiting = text == "Waiting for device to restart...";
    });
    UpgraderProbe::observeProgress (upgrader, [&, arrive = gate.arrival()] (double) {
        if (waiting)
            arrive();
    });

    upgrader.launchThread();
    pumpUntil ([&] { return gate.hasReached(); }, 60000);

    ASSERT_EQ (gate.arrivals(), 2u);
    ASSERT_TRUE (harness.device->state().restarted);

    upgrader.signalThreadShouldExit();
    gate.open();

    ASSERT_TRUE (upgrader.waitForThreadToExit (60000));
    EXPECT_LE (gate.arrivals(), 3u) << "the worker went on polling after it was asked to leave";
    EXPECT_EQ (upgrader.errorMessage, juce::String()) << "it waited for the reconnect to fail";
    harness.upgrader.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    EXPECT_EQ (harness.completions(), 0u);
}
