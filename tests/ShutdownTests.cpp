#include "FrameGate.h"
#include "UpgradeHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

// Quitting while an upgrade runs: the upgrader is destroyed on the message thread at
// many points of the run. The worker must leave at its next exit check, the program
// must not crash, the thread must not be killed inside a transfer, and no completion
// callback may follow. Each point is a frame of the run (after the device check), at
// which the device holds its answer until the program has been asked to close; 0 asks
// before the worker has sent anything.
TEST (ShutdownDuringARun, DestroyingTheUpgraderAtManyPointsOfARun)
{
    // The verifying pass sends 75 pages of 19 frames; the writing pass sends them again,
    // each followed by its program command, then erases, the version and the restart.
    constexpr size_t framesOfTheRun = 1425 + 1514, framesOfAPage = 20;

    for (size_t atFrame : { size_t (0), size_t (1), size_t (10), size_t (19), size_t (700), size_t (1426),
                            size_t (1446), size_t (2200), size_t (2930), framesOfTheRun })
    {
        SCOPED_TRACE ("closed at frame " + std::to_string (atFrame));
        UpgradeHarness harness;
        auto& upgrader = harness.makeUpgrader();
        ASSERT_TRUE (upgrader.checkDevice());
        harness.bus.clearRecord();
        FrameGate gate (*harness.device, atFrame);

        upgrader.launchThread();

        if (atFrame > 0)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 60000;

            while (! gate.hasReached() && juce::Time::getMillisecondCounter() < deadline)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

            ASSERT_TRUE (gate.hasReached()) << "the run never got there";
        }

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
        EXPECT_EQ (frames.size(), gate.frames());

        if (! frames.empty())
        {
            EXPECT_TRUE (frames.back().replied) << "the worker was cut off inside a transaction";
        }

        // Let the message loop run on: a late window timer must not call back into a dead object.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
        EXPECT_EQ (harness.bus.frameCount(), frames.size()) << "nothing is sent once the upgrader is gone";
        EXPECT_TRUE (harness.device->state().violations.empty());
    }
}

// The restart wait polls the MIDI devices 20 times, 100 ms apart, each poll shown on
// the bar. Asked to leave, the worker stops at its next exit check, one poll later at
// most, and does not wait out the two seconds to report a reconnect failure.
TEST (ShutdownDuringARun, DestroyingDuringTheRestartWait)
{
    UpgradeHarness harness;
    harness.instrumentReturnsAfterRestart = false;
    auto& upgrader = harness.makeUpgrader();
    ASSERT_TRUE (upgrader.checkDevice());
    upgrader.launchThread();

    const auto pollsShown = [&] {
        const auto values = harness.progressValues(); // -1 marks where a phase begins
        const auto phase = std::find (values.rbegin(), values.rend(), -1.0);
        return harness.statusTexts().contains ("Waiting for device to restart...") ? (int) (phase - values.rbegin()) : 0;
    };

    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (pollsShown() < 2 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    ASSERT_TRUE (harness.device->state().restarted);
    ASSERT_GE (pollsShown(), 2);

    upgrader.signalThreadShouldExit();
    const auto pollsWhenAsked = pollsShown();
    ASSERT_TRUE (upgrader.waitForThreadToExit (60000));
    EXPECT_LE (pollsShown(), pollsWhenAsked + 1) << "the worker went on polling after it was asked to leave";
    EXPECT_EQ (upgrader.errorMessage, juce::String()) << "it waited for the reconnect to fail";
    harness.upgrader.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    EXPECT_EQ (harness.completions(), 0u);
}
