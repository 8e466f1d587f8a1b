#include "UpgradeHarness.h"

#include <gtest/gtest.h>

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
        const auto started = juce::Time::getMillisecondCounter();
        harness.upgrader.reset();
        const auto tookMs = juce::Time::getMillisecondCounter() - started;

        EXPECT_LT (tookMs, 2500u) << "at " << delayMs << " ms: the worker leaves after its current step";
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

    const auto started = juce::Time::getMillisecondCounter();
    upgrader.signalThreadShouldExit();
    harness.upgrader.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 500u) << "a 100 ms wait, then the exit check";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    EXPECT_EQ (harness.completions(), 0u);
}
