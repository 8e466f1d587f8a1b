// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FakeMidiSystem.h"
#include "ReplaceableFirmware.h"
#include "SimulatedUsbBus.h"
#include "UpgraderProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

/** Empty when the simulated flash holds exactly the image's pages, each with its
    record's 1024 data bytes; otherwise the first difference, for a failure message.
*/
inline juce::String flashDifference (const SimulatedBootloader::State& state, const FirmwareImage& image)
{
    for (int record = 0; record < image.pageCount; ++record)
    {
        const auto page = image.pageWord (record) & FirmwareImage::pageNumberMask;
        const auto* data = static_cast<const juce::uint8*> (image.imageData.getData())
                         + FirmwareImage::recordOffset ((size_t) record) + FirmwareImage::pageDataOffset;

        if (state.flash.count (page) == 0)
            return "flash page " + juce::String (page) + " is missing";

        if (! std::equal (data, data + FirmwareImage::pageDataSize, state.flash.at (page).begin()))
            return "flash page " + juce::String (page) + " differs from the image";
    }

    if (state.flash.size() != (size_t) image.pageCount)
        return "flash holds " + juce::String ((int) state.flash.size()) + " pages, the image "
             + juce::String (image.pageCount);

    return {};
}

/** One simulated Orbitick and one upgrader, as the program would meet them: the
    bootloader on the simulated USB bus, and after its restart the instrument on the
    fake MIDI system. For the upgrade tests, the fault matrix and the benchmarks.
*/
class UpgradeHarness
{
public:
    static constexpr const char* instrumentName = "Orbitick MIDI 1";

    UpgradeHarness()
    {
        bus.reset();
        device = std::make_shared<SimulatedBootloader>();
        device->onRestart = [this] {
            if (instrumentReturnsAfterRestart)
                midiSystem.plugIn (instrumentName);
        };
        bus.attach (device);
    }

    ~UpgradeHarness()
    {
        upgrader.reset();
        setEmbeddedFirmwareForTesting ({}, {});
        bus.reset();
    }

    FirmwareUpgrader& makeUpgrader()
    {
        upgrader.reset();
        upgrader = std::make_unique<FirmwareUpgrader> ([this] (bool success, juce::String message) {
            std::lock_guard<std::mutex> g (lock);
            results.push_back ({ success, message });
        });
        UpgraderProbe::observeProgress (*upgrader, [this] (double value) {
            std::lock_guard<std::mutex> g (lock);
            progress.push_back (value);
        });
        UpgraderProbe::observeStatus (*upgrader, [this] (const juce::String& text) {
            std::lock_guard<std::mutex> g (lock);
            statuses.add (text);
            progress.push_back (-1.0); // marks where a phase begins
        });
        return *upgrader;
    }

    /** The device comes back (plugged in again, its MIDI side gone) as before a retry. */
    void replugBootloader()
    {
        midiSystem.unplug (instrumentName);

        if (! bus.isAttached (device))
            bus.attach (device);

        device->clearFaults();
    }

    struct Result
    {
        bool completed = false;
        bool success = false;
        juce::String message;
    };

    /** Launches the run behind its progress window and pumps the message loop until the
        completion callback arrives or the time is up.
    */
    Result runWithWindow (int timeoutMs = 30000)
    {
        clearObservations();
        const auto resultsBefore = completions();
        upgrader->launchThread();
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            {
                std::lock_guard<std::mutex> g (lock);

                if (results.size() > resultsBefore)
                    return { true, results.back().first, results.back().second };
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return {};
    }

    /** The same run on the upgrader's own thread without the window, for the fault
        matrix: the message loop is still pumped so that the MIDI device lists follow
        the instrument's return.
    */
    Result runHeadless (int timeoutMs = 30000)
    {
        clearObservations();
        upgrader->startThread();
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (upgrader->isThreadRunning() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

        if (upgrader->isThreadRunning())
            return {};

        const auto succeeded = UpgraderProbe::upgradeSucceeded (*upgrader);
        return { true, succeeded, succeeded ? juce::String() : upgrader->errorMessage };
    }

    std::vector<double> progressValues()
    {
        std::lock_guard<std::mutex> g (lock);
        return progress;
    }

    juce::StringArray statusTexts()
    {
        std::lock_guard<std::mutex> g (lock);
        return statuses;
    }

    size_t completions()
    {
        std::lock_guard<std::mutex> g (lock);
        return results.size();
    }

    /** What the last completion callback was given. */
    Result lastCompletion()
    {
        std::lock_guard<std::mutex> g (lock);

        if (results.empty())
            return {};

        return { true, results.back().first, results.back().second };
    }

    SimulatedUsbBus& bus = SimulatedUsbBus::get();
    FakeMidiSystem midiSystem;
    std::shared_ptr<SimulatedBootloader> device;
    std::unique_ptr<FirmwareUpgrader> upgrader;
    std::atomic<bool> instrumentReturnsAfterRestart { true };

private:
    void clearObservations()
    {
        std::lock_guard<std::mutex> g (lock);
        progress.clear();
        statuses.clear();
    }

    std::mutex lock;
    std::vector<std::pair<bool, juce::String>> results;
    std::vector<double> progress;
    juce::StringArray statuses;
};
