// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Soak: many full upgrades against the simulated bootloader in one process, with
// faults sprinkled in, and the process's memory watched as it goes.
//
//   soak [--upgrades N] [--seed S] [--tolerance PERCENT]
//
// Each upgrade is a fresh device in its bootloader and a fresh upgrader, as for a new
// start of the program. With probability 2/3 the device carries one or two faults of
// any kind at seeded random transactions, hitting one to three frames in a row: a
// retried step rides over one, three fail the run. A failed run must end with one of
// the user's messages; the device is then plugged in again and the same upgrader
// checks it and runs again (at most four runs), as a user would with Refresh and
// Upgrade. Every upgrade must end with the whole image in flash and the image's version code.
//
// After each upgrade VmRSS is sampled from /proc/self/status; the peak of the last
// quarter of the upgrades must stay within the tolerance of the peak of the first
// quarter. Built with AddressSanitizer, LeakSanitizer checks for leaks at exit, and
// the RSS figures are printed but not judged: freed blocks wait in ASan's quarantine,
// so its RSS climbs until the quarantine is full whatever the program does (with
// ASAN_OPTIONS=quarantine_size_mb=0 the figures are comparable again).

#if defined (__linux__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // JUCE's X connection, to drain (see drainXEvents)
#endif

#include "ExpectedRoad.h"
#include "UpgradeHarness.h"

#include <fstream>
#include <iostream>
#include <map>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

#include "IgnoreXErrors.h"

#if defined (__SANITIZE_ADDRESS__)
 #define ORBITICK_SOAK_UNDER_ASAN 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define ORBITICK_SOAK_UNDER_ASAN 1
 #endif
#endif

#ifndef ORBITICK_SOAK_UNDER_ASAN
 #define ORBITICK_SOAK_UNDER_ASAN 0
#endif

namespace
{
    using FaultKind = SimulatedBootloader::FaultKind;

   #if defined (__linux__)
    // Nothing is on screen here, so nothing wakes JUCE's X connection, and the few X
    // events that Xlib reads while the progress window is built stay in its queue
    // (five per upgrade, about 1 kB). In the program the window's own traffic drains
    // them; here they are drained after each upgrade, so that the figures are the
    // program's and not Xlib's.
    void drainXEvents()
    {
        if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;

            for (XEvent event; XPending (display) > 0;)
                XNextEvent (display, &event);
        }
    }
   #else
    void drainXEvents()
    {}
   #endif

    // kB from a line of /proc/self/status, such as "VmRSS:     12345 kB".
    long statusField (const char* name)
    {
        std::ifstream status ("/proc/self/status");
        std::string key;

        while (status >> key)
        {
            if (key == name)
            {
                long kb = 0;
                status >> kb;
                return kb;
            }

            status.ignore (1 << 16, '\n');
        }

        return -1;
    }

    // Bytes the program holds on the heap: RSS growth with a flat figure here is the
    // allocator's fragmentation, not memory the program keeps.
    long heapInUseKb()
    {
       #if defined (__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33) && ! ORBITICK_SOAK_UNDER_ASAN
        return (long) (mallinfo2().uordblks / 1024);
       #else
        return -1;
       #endif
    }

    // The first words of every message a failed run may end with.
    const char* const userMessages[] = {
        "Timed out while communicating with device, please check your USB connection (support info: ",
        "The device disconnected during communication, please check your USB connection",
        "An internal error happened (support info: ",
        "Unexpected response from the device (support info: ",
        "The firmware seems to be invalid, please try again and contact support",
        "An error occured while writing the firmware (invalid CRC), please try again (support info: ",
    };

    juce::String kindOfMessage (const juce::String& message)
    {
        const auto restart = juce::String ("Upgrade was successful, but failed to restart the device: ");
        const auto body = message.startsWith (restart) ? message.substring (restart.length()) : message;

        for (auto* known : userMessages)
            if (body.startsWith (known))
                return (body == message ? juce::String() : juce::String ("restart: "))
                     + juce::String (known).upToFirstOccurrenceOf (",", false, false).upToFirstOccurrenceOf (" (", false, false);

        return {};
    }
}

int main (int argc, char** argv)
{
    int upgrades = 200, tolerancePercent = 5;
    juce::int64 seed = 1;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--upgrades") upgrades = juce::jmax (4, value.getIntValue());
        else if (option == "--seed") seed = value.getLargeIntValue();
        else if (option == "--tolerance") tolerancePercent = value.getIntValue();
    }

    ignoreXErrors(); // the progress window is built with every upgrader
    juce::ScopedJuceInitialiser_GUI juce;

    FirmwareImage image;

    if (image.loadAndVerify() != 0)
    {
        std::cerr << "soak: the embedded image does not pass its check\n";
        return 1;
    }

    // The device check's two queries, then the road of a full upgrade.
    const auto transactions = (int) ExpectedRoad (image).whole().size() + 2;
    const int kinds = (int) FaultKind::disconnectOnRead; // every kind but none
    const int block = upgrades / 4;

    juce::Random random (seed);
    UpgradeHarness harness;
    std::map<juce::String, int> failedRuns;
    int faultsPlaced = 0, runs = 0, problems = 0;
    long firstPeak = 0, lastPeak = 0;
    std::vector<long> blockPeaks;
    long blockPeak = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    std::cout << "soak: " << upgrades << " upgrades, seed " << seed << ", " << transactions
              << " transactions each, faults of " << kinds << " kinds\n";

    for (int upgrade = 0; upgrade < upgrades; ++upgrade)
    {
        // The doubles' own records would grow with every upgrade: cleared, so that the
        // figures are the program's.
        harness.replugBootloader();
        harness.device->resetState();
        harness.bus.clearRecord();
        harness.midiSystem.clearLog();
        auto& upgrader = harness.makeUpgrader();

        if (random.nextInt (3) != 0)
        {
            for (int n = 1 + random.nextInt (2); n > 0; --n, ++faultsPlaced)
                harness.device->addFault ({ (FaultKind) (1 + random.nextInt (kinds)), -1, random.nextInt (transactions),
                                            1 + random.nextInt (3), (juce::uint32) random.nextInt() });
        }

        bool succeeded = false;

        for (int attempt = 0; attempt < 4 && ! succeeded; ++attempt)
        {
            if (attempt > 0)
                harness.replugBootloader();

            ++runs;

            if (! upgrader.checkDevice())
            {
                const auto kind = kindOfMessage (upgrader.errorMessage);
                ++failedRuns["device check: " + (kind.isEmpty() ? upgrader.errorMessage : kind)];

                if (kind.isEmpty())
                    ++problems;

                continue;
            }

            const auto result = harness.runHeadless (60000);

            if (! result.completed)
            {
                std::cerr << "soak: upgrade " << upgrade << " did not end within 60 s\n";
                return 1;
            }

            if (result.success)
            {
                succeeded = true;
                break;
            }

            const auto kind = kindOfMessage (result.message);
            ++failedRuns[kind.isEmpty() ? "UNKNOWN: " + result.message : kind];

            if (kind.isEmpty())
                ++problems;
        }

        const auto state = harness.device->state();

        if (! succeeded || flashDifference (state, image).isNotEmpty() || state.storedVersion != embeddedImageVersionCode() || ! state.restarted)
        {
            std::cerr << "soak: upgrade " << upgrade << " did not leave the image and its version in the device\n";
            ++problems;
        }

        drainXEvents();
        blockPeak = juce::jmax (blockPeak, statusField ("VmRSS:"));

        if ((upgrade + 1) % block == 0)
        {
            blockPeaks.push_back (blockPeak);
            std::cout << "  upgrades " << (upgrade + 2 - block) << "-" << (upgrade + 1) << ": peak VmRSS "
                      << blockPeak << " kB, VmHWM " << statusField ("VmHWM:") << " kB";

            if (heapInUseKb() >= 0)
                std::cout << ", heap in use " << heapInUseKb() << " kB";

            std::cout << "\n";
            blockPeak = 0;
        }
    }

    harness.upgrader.reset();
    firstPeak = blockPeaks.front();
    lastPeak = blockPeaks.back();
    const auto growth = 100.0 * (double) (lastPeak - firstPeak) / (double) firstPeak;

    std::cout << "runs " << runs << " for " << upgrades << " upgrades (" << faultsPlaced << " faults placed), "
              << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s\n";

    for (const auto& [kind, count] : failedRuns)
        std::cout << "  failed run: " << kind << " x" << count << "\n";

    std::cout << "peak VmRSS, first " << block << " upgrades: " << firstPeak << " kB; last " << block << ": "
              << lastPeak << " kB; growth " << juce::String (growth, 2) << " % (tolerance " << tolerancePercent << " %)";

   #if ORBITICK_SOAK_UNDER_ASAN
    std::cout << ", not judged under AddressSanitizer (LeakSanitizer judges at exit)\n";
    const bool memoryOk = true;
   #else
    std::cout << "\n";
    const bool memoryOk = growth <= tolerancePercent;
   #endif

    if (problems > 0 || ! memoryOk)
    {
        std::cout << "soak FAILED: " << problems << " upgrades or messages wrong" << (memoryOk ? "" : ", memory grew") << "\n";
        return 1;
    }

    std::cout << "soak passed\n";
    return 0;
}
