// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Figures of the upgrade against the simulated bootloader (not a test: it prints),
// with the support log installed as the program installs it.
//  (a) with 1 ms per transaction: wall time of both passes against the floor of
//      transactions x 1 ms (target ratio <= 1.02; the restart wait is excluded);
//  (b) with no delay: host CPU time per transaction (target <= 5 us);
//  (c) image load and verification time;
//  (d) with 1 ms per transaction and reads the device leaves unanswered ending at their
//      time-out, as on a real bus: wall time of a clean device check (open included)
//      and of a clean upgrade from the check to the restart's acknowledgement, each
//      against its floor of transactions x 1 ms.

#include "UpgradeHarness.h"
#include "upgrade/SupportLog.h"

#include <sys/resource.h>

#include <iostream>

#include "IgnoreXErrors.h"

namespace
{
    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
             + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1e6;
    }

    struct PassTiming
    {
        double wallSeconds = 0, cpuSeconds = 0;
        size_t transactions = 0;
        bool ok = false;
    };

    // Times both passes, from "Verifying firmware..." to "Waiting for device to restart...".
    PassTiming timePasses (std::chrono::microseconds delay)
    {
        UpgradeHarness harness;
        harness.device->delayPerTransaction = delay;
        auto& upgrader = harness.makeUpgrader();

        if (! upgrader.checkDevice())
            return {};

        std::atomic<double> wallStart { 0 }, wallEnd { 0 }, cpuStart { 0 }, cpuEnd { 0 };
        UpgraderProbe::observeStatus (upgrader, [&] (const juce::String& text) {
            if (text == "Verifying firmware...")
            {
                wallStart = juce::Time::getMillisecondCounterHiRes();
                cpuStart = processCpuSeconds();
            }
            else if (text == "Waiting for device to restart...")
            {
                wallEnd = juce::Time::getMillisecondCounterHiRes();
                cpuEnd = processCpuSeconds();
            }
        });

        harness.bus.clearRecord();
        const auto result = harness.runHeadless (120000);
        PassTiming timing;
        timing.ok = result.success;
        timing.wallSeconds = (wallEnd - wallStart) / 1000.0;
        timing.cpuSeconds = cpuEnd - cpuStart;
        timing.transactions = harness.bus.frameCount();
        return timing;
    }

    struct CleanTiming
    {
        double checkMs = 0, upgradeMs = 0;
        size_t checkFrames = 0, upgradeFrames = 0;
        bool ok = false;
    };

    CleanTiming timeCleanCheckAndUpgrade()
    {
        UpgradeHarness harness;
        harness.bus.setTimeoutsTakeTheirTime (true);
        harness.device->delayPerTransaction = std::chrono::milliseconds (1);
        auto& upgrader = harness.makeUpgrader();

        std::atomic<double> restarted { 0 };
        UpgraderProbe::observeStatus (upgrader, [&] (const juce::String& text) {
            if (text == "Waiting for device to restart...")
                restarted = juce::Time::getMillisecondCounterHiRes();
        });

        CleanTiming timing;
        harness.bus.clearRecord();
        const auto checkStart = juce::Time::getMillisecondCounterHiRes();

        if (! upgrader.checkDevice())
            return timing;

        timing.checkMs = juce::Time::getMillisecondCounterHiRes() - checkStart;
        timing.checkFrames = harness.bus.frameCount();
        const auto result = harness.runHeadless (120000);
        timing.upgradeMs = restarted - checkStart;
        timing.upgradeFrames = harness.bus.frameCount();
        timing.ok = result.success;
        return timing;
    }
}

int main()
{
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;

    // Measured as the program runs, with its support log installed; the runs' lines go
    // to a file in the temporary folder.
    SupportLog supportLog (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("upgrade_bench-support.log"));
    supportLog.getFile().deleteFile();
    juce::Logger::setCurrentLogger (&supportLog);

    const auto slow = timePasses (std::chrono::milliseconds (1));
    const auto floor = (double) slow.transactions * 0.001;
    std::cout << "(a) 1 ms per transaction: " << slow.transactions << " transactions, wall "
              << juce::String (slow.wallSeconds, 3) << " s, floor " << juce::String (floor, 3) << " s, ratio "
              << juce::String (slow.wallSeconds / floor, 4) << " (target <= 1.02)" << (slow.ok ? "" : "  RUN FAILED") << "\n";

    double best = 1e9;
    size_t transactions = 0;

    for (int i = 0; i < 5; ++i)
    {
        const auto fast = timePasses (std::chrono::microseconds (0));
        transactions = fast.transactions;
        best = std::min (best, fast.cpuSeconds / (double) fast.transactions);
    }

    std::cout << "(b) no delay: host CPU per transaction " << juce::String (best * 1e6, 2)
              << " us (best of 5 runs of " << transactions << " transactions; program and simulated device together; target <= 5 us)\n";

    FirmwareImage image;
    const int loads = 200;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    int failures = 0;

    for (int i = 0; i < loads; ++i)
        failures += image.loadAndVerify() != 0 ? 1 : 0;

    std::cout << "(c) image load and verification: "
              << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) * 1000.0 / loads, 1)
              << " us per load of 77,428 bytes (" << loads << " loads" << (failures == 0 ? "" : ", SOME FAILED") << ")\n";

    double bestCheck = 1e9, bestUpgrade = 1e9;
    CleanTiming clean;

    for (int i = 0; i < 3; ++i)
    {
        clean = timeCleanCheckAndUpgrade();
        bestCheck = std::min (bestCheck, clean.checkMs);
        bestUpgrade = std::min (bestUpgrade, clean.upgradeMs);
    }

    std::cout << "(d) time-outs taking their time: clean device check " << juce::String (bestCheck, 2) << " ms for "
              << clean.checkFrames << " transactions (ratio to floor " << juce::String (bestCheck / (double) clean.checkFrames, 2)
              << "), clean upgrade to the restart " << juce::String (bestUpgrade / 1000.0, 3) << " s for " << clean.upgradeFrames
              << " transactions (ratio " << juce::String (bestUpgrade / (double) clean.upgradeFrames, 4) << "), best of 3"
              << (clean.ok ? "" : "  RUN FAILED") << "\n";

    juce::Logger::setCurrentLogger (nullptr);
    std::cout << "support log of the runs: " << supportLog.getFile().getFullPathName() << "\n";
    return 0;
}
