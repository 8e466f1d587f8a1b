// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReplaceableFirmware.h"
#include "TemporarySupportLog.h"
#include "UpgradeHarness.h"

#include <EmbeddedFirmwareResource.h>
#include <gtest/gtest.h>

// What an upgrade run leaves in the support log, read back from the file.

namespace
{
    using FaultKind = SimulatedBootloader::FaultKind;

    const juce::String verifying ("Verifying firmware..."), uploading ("Uploading firmware to device..."),
        waiting ("Waiting for device to restart...");

    // Turns a brace list into a StringArray, so an expected log can be written inline and compared
    // with TemporarySupportLog::messages() in one EXPECT_EQ.
    juce::StringArray linesOf (std::initializer_list<juce::String> lines)
    {
        juce::StringArray result;

        for (auto& line : lines)
            result.add (line);

        return result;
    }

    // Everything a run shows the user and the device, to compare runs with each other.
    struct RunRecord
    {
        // How the run ended: whether it completed, whether it succeeded, and the message shown.
        UpgradeHarness::Result result;
        juce::StringArray statuses;
        // Trimmed by checkAndRun to end before the third negative value, where the restart wait
        // begins.
        std::vector<double> progress;
        // The bytes of each frame sent during the run, with the device check's frames cleared out
        // first.
        std::vector<std::vector<uint8_t>> frames;
    };

    // Behind the progress window as in the program, or on the worker thread alone
    // (quicker under wine, where each window taken down waits about 10 s).
    enum class Window
    {
        shown,
        none
    };

    // Checks the device, then runs the upgrade and gathers what it showed; a failed check is
    // reported but the run still goes ahead, so the caller's own assertions show what followed.
    RunRecord checkAndRun (UpgradeHarness& harness, Window window = Window::none)
    {
        auto& upgrader = harness.makeUpgrader();
        EXPECT_TRUE (upgrader.checkDevice()) << upgrader.errorMessage;
        // Frames from checkDevice are dropped here, so a record holds only the run's own frames
        // and two records can be compared frame for frame.
        harness.bus.clearRecord();

        RunRecord record;
        record.result = window == Window::shown ? harness.runWithWindow() : harness.runHeadless();
        record.statuses = harness.statusTexts();
        // The restart wait's values depend on when the instrument shows up on MIDI:
        // the two passes' values are compared, up to the third phase's start.
        record.progress = harness.progressValues();
        // The mutable counter counts negative values; the third one is where erasing starts. For
        // example, -1, 0.5, 1, -1, 0.4, -1, 0.2 keeps the first five values. With fewer than
        // three, find_if returns end() and nothing is erased.
        const auto waitStarts = std::find_if (record.progress.begin(), record.progress.end(), [phases = 0] (double v) mutable {
            return v < 0 && ++phases == 3;
        });
        record.progress.erase (waitStarts, record.progress.end());

        for (const auto& frame : harness.bus.frames())
            record.frames.push_back (frame.bytes);

        return record;
    }
}

TEST (UpgradeLog, StepThatFailsThreeTimesIsLoggedWithItsLabelThenTheOutcome)
{
    TemporarySupportLog log;
    UpgradeHarness harness;
    // One line for each failed attempt is expected, then the phase's failure, then the total.
    harness.device->addFault ({ FaultKind::ioError, 0x37, 4, 3 }); // the fifth page's "program page", three times

    const auto run = checkAndRun (harness, Window::shown);
    // Completed means the run ended with an outcome, here a failure, rather than being stopped.
    ASSERT_TRUE (run.result.completed);
    const juce::String failure ("An internal error happened (support info:  C=0x37 E=Input/Output Error)");
    EXPECT_EQ (run.result.message, failure);

    const auto attempt = [&] (int n) {
        return "Step \"program page\" attempt " + juce::String (n) + " of 3 failed (support info:  C=0x37 E=Input/Output Error)";
    };

    // The final line repeats the message the user sees, so a support log and a screenshot can be
    // matched.
    EXPECT_EQ (log.messages(), linesOf ({ "Upgrade started",
                                          "Phase \"image check\" took N ms",
                                          "Phase \"Verifying firmware...\" took N ms",
                                          attempt (1), attempt (2), attempt (3),
                                          "Phase \"Uploading firmware to device...\" failed after N ms",
                                          "Upgrade failed after N ms: " + failure }));
}

TEST (UpgradeLog, SuccessfulRunLogsItsPhasesWithDurationsAndTheTotal)
{
    TemporarySupportLog log;
    UpgradeHarness harness;

    const auto run = checkAndRun (harness);
    ASSERT_TRUE (run.result.success) << run.result.message;

    // Only phases and the total are logged when nothing goes wrong; transactions that succeed
    // leave no line.
    EXPECT_EQ (log.messages(), linesOf ({ "Upgrade started",
                                          "Phase \"image check\" took N ms",
                                          "Phase \"Verifying firmware...\" took N ms",
                                          "Phase \"Uploading firmware to device...\" took N ms",
                                          "Phase \"Waiting for device to restart...\" took N ms",
                                          "Upgrade succeeded after N ms" }))
        << "nothing for the 2939 transactions that went through";

    // The total spans every phase.
    const auto lines = log.lines();
    // lines() keeps the timestamps. Index 0 is "Upgrade started", 1 to 4 are the phases and 5 is
    // the total.
    ASSERT_EQ (lines.size(), 6);
    // getIntValue reads the leading digits, so "after 1234 ms" gives 1234.
    const auto total = lines[5].fromLastOccurrenceOf ("after ", false, false).getIntValue();

    for (int i = 1; i <= 4; ++i)
        EXPECT_LE (lines[i].fromLastOccurrenceOf ("took ", false, false).getIntValue(), total) << lines[i];
}

TEST (UpgradeLog, RecoveredAttemptsAndARepeatedPageShowBeforeASuccess)
{
    TemporarySupportLog log;
    UpgradeHarness harness;
    // A fault that happens once is recovered on the second attempt, so only "attempt 1 of 3" is
    // logged and no phase fails.
    harness.device->addFault ({ FaultKind::readTimeout, 0x21, 0, 1 });      // "erase FW version", once
    harness.device->addFault ({ FaultKind::crcMismatch, 0x30, 75 + 2, 1 }); // the third page's check while writing

    const auto run = checkAndRun (harness);
    ASSERT_TRUE (run.result.success) << run.result.message;

    const auto& image = UpgraderProbe::image (*harness.upgrader);
    // The page number in the log is taken from the image's own page word for index 2 rather than
    // written out, so the expectation holds for any embedded image.
    const auto thirdPage = juce::String (image.pageWord (2) & FirmwareImage::pageNumberMask);
    EXPECT_EQ (log.messages(), linesOf ({ "Upgrade started",
                                          "Phase \"image check\" took N ms",
                                          "Phase \"Verifying firmware...\" took N ms",
                                          "Step \"erase FW version\" attempt 1 of 3 failed (support info:  C=0x21 E=Operation timed out)",
                                          "Page " + thirdPage + " failed its CRC check, sending it again (support info:  C=0x30 R=0xd7)",
                                          "Phase \"Uploading firmware to device...\" took N ms",
                                          "Phase \"Waiting for device to restart...\" took N ms",
                                          "Upgrade succeeded after N ms" }));
}

TEST (UpgradeLog, FailedImageCheckAndMissingReconnect)
{
    // One harness serves both runs; each block has its own TemporarySupportLog, so each block
    // reads a fresh file.
    UpgradeHarness harness;
    {
        TemporarySupportLog log;
        juce::MemoryBlock corrupted (embeddedFirmwareData(), (size_t) embeddedFirmwareSize);
        // Flipping one bit of a copy of the image, while the expected digest stays the same, makes
        // the image check fail before any phase that talks to the device.
        static_cast<char*> (corrupted.getData())[100] ^= 1;
        setEmbeddedFirmwareForTesting (corrupted, expectedDigest);

        const auto run = checkAndRun (harness);
        EXPECT_EQ (log.messages(), linesOf ({ "Upgrade started",
                                              "Phase \"image check\" failed after N ms",
                                              "Upgrade failed after N ms: " + run.result.message }));
        EXPECT_EQ (run.result.message, "An internal error happen while checking the Firmware - please contact support");
        // Puts the real image back so later runs use it; an EXPECT that fails above does not
        // return, so this line still runs.
        setEmbeddedFirmwareForTesting ({}, {});
    }
    {
        TemporarySupportLog log;
        // The device never shows up again after its restart, so only the last phase fails.
        harness.instrumentReturnsAfterRestart = false;

        const auto run = checkAndRun (harness);
        EXPECT_EQ (log.messages(), linesOf ({ "Upgrade started",
                                              "Phase \"image check\" took N ms",
                                              "Phase \"Verifying firmware...\" took N ms",
                                              "Phase \"Uploading firmware to device...\" took N ms",
                                              "Phase \"Waiting for device to restart...\" failed after N ms",
                                              "Upgrade failed after N ms: Upgrade was successful, but failed to reconnect to the device after restarting" }));
    }
}

TEST (UpgradeLog, ClosingTheProgramDuringARun)
{
    TemporarySupportLog log;
    UpgradeHarness harness;
    // Slowing each transaction keeps the run in its first pass long enough to be stopped during
    // it.
    harness.device->delayPerTransaction = std::chrono::milliseconds (1); // the first pass takes about 1.5 s
    auto& upgrader = harness.makeUpgrader();
    ASSERT_TRUE (upgrader.checkDevice());
    harness.bus.clearRecord();

    upgrader.startThread();
    // Waits until the run is well into its first pass before asking the thread to leave.
    while (harness.bus.frameCount() < 100)
        juce::Thread::sleep (1);

    upgrader.signalThreadShouldExit(); // as the main component does when the program quits
    // A timeout of -1 waits for as long as the thread takes.
    upgrader.waitForThreadToExit (-1);
    // Copied before the reset below destroys the upgrader that holds it.
    const auto leftMessage = upgrader.errorMessage;
    harness.upgrader.reset();

    EXPECT_LT (harness.bus.frameCount(), 1425u) << "still in the first pass when asked to leave";
    EXPECT_EQ (leftMessage, juce::String()) << "the run stopped without a message";
    EXPECT_EQ (log.messages(), linesOf ({ "Upgrade started",
                                          "Phase \"image check\" took N ms",
                                          "Phase \"Verifying firmware...\" stopped after N ms",
                                          "Upgrade stopped after N ms: the program is closing" }));
}

// A log that cannot be written changes nothing of the run: the same frames on the
// wire, the same texts and progress in the window, the same outcome as without a log.
struct Scenario
{
    const char* name;
    std::function<void (UpgradeHarness&)> arrange;
};

class UpgradeWithUnwritableLog : public ::testing::TestWithParam<Scenario>
{};

TEST_P (UpgradeWithUnwritableLog, RunsExactlyAsWithoutALog)
{
    // Each run has its own harness, so faults and records from one run cannot reach the other.
    RunRecord withoutLog, withLog;
    {
        // No logger is installed here, so SupportLog::write leaves no file and prints nothing.
        UpgradeHarness harness;
        GetParam().arrange (harness);
        withoutLog = checkAndRun (harness);
    }
    {
        TemporarySupportLog outer;
        // A regular file stands where the log's folder should be, so the folder cannot be made and
        // every line is lost.
        outer.folder.getChildFile ("blocker").replaceWithText ("a regular file");
        SupportLog unwritable (outer.folder.getChildFile ("blocker/orbitick-upgrade/orbitick-upgrade.log"));
        // Replaces the log that outer installed. It must be uninstalled before the end of the
        // block, because unwritable is destroyed there, before outer is.
        juce::Logger::setCurrentLogger (&unwritable);

        UpgradeHarness harness;
        GetParam().arrange (harness);
        withLog = checkAndRun (harness);
        juce::Logger::setCurrentLogger (nullptr);
        // The lost lines must not have replaced or changed the file that blocked them.
        EXPECT_EQ (outer.folder.getChildFile ("blocker").loadFileAsString(), "a regular file");
    }

    // Comparing anything else only makes sense once the logged run has ended with an outcome.
    ASSERT_TRUE (withLog.result.completed);
    EXPECT_EQ (withLog.result.success, withoutLog.result.success);
    EXPECT_EQ (withLog.result.message, withoutLog.result.message);
    EXPECT_EQ (withLog.statuses, withoutLog.statuses);
    EXPECT_EQ (withLog.progress, withoutLog.progress);
    // A lower bound, so that two empty records cannot pass the comparison above.
    EXPECT_GT (withLog.progress.size(), 100u);
    EXPECT_EQ (withLog.frames, withoutLog.frames);
    EXPECT_GT (withLog.frames.size(), 1000u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Runs, UpgradeWithUnwritableLog, ::testing::Values (
    Scenario { "Success", [] (UpgradeHarness&) {} },
    Scenario { "RecoveredAttempt", [] (UpgradeHarness& h) { h.device->addFault ({ FaultKind::ioError, 0x37, 2, 2 }); } },
    Scenario { "StepFailsThreeTimes", [] (UpgradeHarness& h) { h.device->addFault ({ FaultKind::pipeError, 0x20, 0, 3 }); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
// clang-format on
