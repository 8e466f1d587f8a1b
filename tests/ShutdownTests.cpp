#include "UpgradeHarness.h"

#include <gtest/gtest.h>

// How long the worker takes to leave once asked. Only the worker is timed: what the
// destructor adds after it is the framework taking down the progress window, which
// under wine waits up to 10 s for a display-refresh thread of its own.
static juce::uint32 msUntilTheWorkerHasLeft (FirmwareUpgrader& upgrader)
{
    const auto started = juce::Time::getMillisecondCounter();
    upgrader.waitForThreadToExit (10000);
    return juce::Time::getMillisecondCounter() - started;
}

// Quitting while an upgrade runs: the upgrader is destroyed on the message thread at
// any moment of the run. The worker must leave at its next exit check, the program
// must not crash, the thread must not be killed inside a transfer, and no completion
// callback may follow.
TEST (ShutdownDuringARun, DestroyingTheUpgraderAtManyPointsOfARun)
{
    for (int delayMs : { 0, 5, 40, 150, 400, 800, 1200 })
    {
        UpgradeHarness harness;
        harness.device->delayPerTransaction = std::chrono::microseconds (500); // about 1.5 s for both passes
        auto& upgrader = harness.makeUpgrader();
        ASSERT_TRUE (upgrader.checkDevice());
        harness.bus.clearRecord();

        upgrader.launchThread();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (delayMs);

        upgrader.signalThreadShouldExit(); // as the main component does before its members go
        EXPECT_LT (msUntilTheWorkerHasLeft (upgrader), 2500u) << "at " << delayMs << " ms: the worker leaves after its current step";
        harness.upgrader.reset();
        EXPECT_EQ (harness.completions(), 0u) << "at " << delayMs << " ms";

        const auto frames = harness.bus.frames();
        const auto countAfter = harness.bus.frameCount();
        juce::Thread::sleep (20);
        EXPECT_EQ (harness.bus.frameCount(), countAfter) << "nothing is sent once the upgrader is gone";

        if (! frames.empty())
        {
            EXPECT_TRUE (frames.back().replied) << "at " << delayMs << " ms the worker was cut off inside a transaction";
        }

        // Let the message loop run on: a late window timer must not call back into a dead object.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
        EXPECT_TRUE (harness.device->state().violations.empty());
    }
}

TEST (ShutdownDuringARun, DestroyingDuringTheRestartWait)
{
    UpgradeHarness harness;
    harness.instrumentReturnsAfterRestart = false;
    auto& upgrader = harness.makeUpgrader();
    ASSERT_TRUE (upgrader.checkDevice());
    upgrader.launchThread();

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (! harness.device->state().restarted && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    ASSERT_TRUE (harness.device->state().restarted);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (250);

    upgrader.signalThreadShouldExit();
    EXPECT_LT (msUntilTheWorkerHasLeft (upgrader), 500u) << "a 100 ms wait, then the exit check";
    harness.upgrader.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    EXPECT_EQ (harness.completions(), 0u);
}
