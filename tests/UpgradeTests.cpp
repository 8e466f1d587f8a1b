// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ExpectedRoad.h"
#include "HoldGate.h"
#include "ImageMaker.h"
#include "PumpUntil.h"
#include "ReplaceableFirmware.h"
#include "UpgradeHarness.h"

#include <EmbeddedFirmwareResource.h>
#include <libusb.h>
#include <gtest/gtest.h>

namespace
{
    using Fault = SimulatedBootloader::Fault;
    using FaultKind = SimulatedBootloader::FaultKind;

    const juce::String success;
    // Used on its own for mid-run unplugs, and appended after a fixed prefix when the restart step
    // meets a disconnect, so the two cases end with the same wording.
    const juce::String disconnectedText = "The device disconnected during communication, please check your USB connection";

    // The function-local statics load and verify the embedded firmware on the first call only, and
    // every later call returns that same object. The jassert catches a non-zero loadAndVerify
    // result only in debug builds, and ignoreUnused silences the unused variable in release
    // builds.
    FirmwareImage& embeddedImage()
    {
        static FirmwareImage image;
        static const bool loaded = image.loadAndVerify() == 0;
        jassert (loaded);
        juce::ignoreUnused (loaded);
        return image;
    }

    // Keeps only each recorded frame's bytes, in the order they were sent, so a whole run can be
    // compared with ExpectedRoad::whole() in a single EXPECT_EQ.
    std::vector<std::vector<juce::uint8>> framesOn (const SimulatedUsbBus& bus)
    {
        std::vector<std::vector<juce::uint8>> frames;

        for (const auto& f : bus.frames())
            frames.push_back (f.bytes);

        return frames;
    }

    // Passes when flashDifference returns an empty String. Any description it returns of where
    // flash and image differ becomes the failure text.
    void expectFlashHolds (const SimulatedBootloader::State& state, const FirmwareImage& image)
    {
        EXPECT_EQ (flashDifference (state, image), juce::String());
    }

    // Counts frames whose second byte equals code. The size check skips frames too short to hold
    // that byte.
    int countFrames (const SimulatedUsbBus& bus, juce::uint8 code)
    {
        int n = 0;

        for (const auto& f : bus.frames())
            n += f.bytes.size() > 1 && f.bytes[1] == code ? 1 : 0;

        return n;
    }

    // The ASSERT stops the test on a length mismatch before the loop can index past the end of
    // expected, and its message prints the tail of actual to show where the sequences diverged.
    // Each value must then match within 1e-9.
    void expectProgress (const std::vector<double>& actual, const std::vector<double>& expected)
    {
        ASSERT_EQ (actual.size(), expected.size()) << "ends with " << (actual.size() > 3 ? actual[actual.size() - 4] : 0.0)
                                                   << ", " << actual[actual.size() - 3] << ", " << actual[actual.size() - 2]
                                                   << ", " << actual.back();

        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1e-9) << "progress value " << i;
    }

    // A real progress value lies between 0 and 1, so -1 cannot be mistaken for one. The expected
    // sequences use it to mark each status change, and DeviceThatNeverReturnsFailsAfterTwentyPolls
    // finds the last one by searching backwards.
    const double phase = -1.0; // where the harness records a new status message
}

// Each test gets a fresh harness and upgrader from SetUp, so faults, bus records and device state
// never carry over between tests.
class Upgrade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness = std::make_unique<UpgradeHarness>();
        harness->makeUpgrader();
    }

    void TearDown() override { harness.reset(); }

    FirmwareUpgrader& upgrader() { return *harness->upgrader; }
    SimulatedUsbBus& bus() { return harness->bus; }
    SimulatedBootloader& device() { return *harness->device; }

    // The check must pass before the run. The EXPECT only reports the upgrader's errorMessage and
    // lets the run go on. Clearing the record afterwards drops the check's own frames, so the bus
    // holds exactly what the run sent.
    UpgradeHarness::Result checkAndRun()
    {
        EXPECT_TRUE (upgrader().checkDevice()) << upgrader().errorMessage;
        bus().clearRecord();
        return harness->runWithWindow();
    }

    std::unique_ptr<UpgradeHarness> harness;
};

TEST_F (Upgrade, FullRunPutsExactlyTheRoadOnTheBusAndTheImageInFlash)
{
    const auto result = checkAndRun();
    ASSERT_TRUE (result.completed);
    EXPECT_TRUE (result.success);
    EXPECT_EQ (result.message, success);

    const auto& image = embeddedImage();
    const ExpectedRoad road (image);
    // These two counts pin the embedded image. A different image changes both, and the comparison
    // below fails with them.
    ASSERT_EQ (road.verification.size(), 1425u);
    ASSERT_EQ (road.writing.size(), 1514u);
    EXPECT_EQ (framesOn (bus()), road.whole());

    const auto state = device().state();
    EXPECT_TRUE (state.violations.empty()) << state.violations.front();
    expectFlashHolds (state, image);
    EXPECT_EQ (state.erasedPages, (std::vector<juce::uint32> { 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 }));
    EXPECT_EQ (state.storedVersion, embeddedImageVersionCode());
    EXPECT_TRUE (state.restarted);

    // Collects the page word of each record in stored order, for comparison with the words the
    // device was programmed with.
    std::vector<juce::uint32> storedWords;
    for (int record = 0; record < image.pageCount; ++record)
        storedWords.push_back (image.pageWord (record));
    EXPECT_EQ (state.programmedPageWords, storedWords) << "records go out in stored order with bit 31 as stored";
    // Requires at least one stored word with bit 31 set. Without such a word, the equality above
    // could not show that bit 31 reaches the device unchanged.
    EXPECT_TRUE (std::any_of (storedWords.begin(), storedWords.end(), [] (auto w) { return (w & 0x80000000u) != 0; }));

    // One status text per phase, matching the three phase markers in the progress test below.
    EXPECT_EQ (harness->statusTexts(),
               (juce::StringArray { "Verifying firmware...", "Uploading firmware to device...", "Waiting for device to restart..." }));
}

TEST_F (Upgrade, ProgressOfBothPassesAndTheRestartWait)
{
    // The instrument is already listed on MIDI when the wait begins, so the first
    // search finds it: one 100 ms wait, then 1.0.
    ASSERT_TRUE (upgrader().checkDevice());
    // Plugs the instrument in, then pumps the message loop for up to 3 s until the upgrader's own
    // MIDI output list shows it. Only then will the restart wait find it on its first search.
    harness->midiSystem.plugIn (UpgradeHarness::instrumentName);
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    while (UpgraderProbe::midi (upgrader()).outputDevices.isEmpty() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    ASSERT_FALSE (UpgraderProbe::midi (upgrader()).outputDevices.isEmpty()) << "the device lists follow the system's";

    const auto result = harness->runWithWindow();
    ASSERT_TRUE (result.success) << result.message;
    // Taken as the number of records sent. Other tests count 75 programmed pages for the embedded
    // image.
    const auto n = 75.0;

    // Verification pass: 0 and 0.1, then 75 equal steps of 0.9 / 75 = 0.012 (j = 1 gives 0.112, j
    // = 75 gives 1.0), then a final 1.0, so 1.0 appears twice.
    std::vector<double> expected { phase, 0.0, 0.1 };
    for (int j = 1; j <= 75; ++j)
        expected.push_back (0.1 + j * (0.9 / n));
    expected.push_back (1.0);

    // Writing pass: 0, 0.05 and 0.1, then two steps of 0.375 / 75 = 0.005 per record, reaching 0.1
    // + 150 * 0.005 = 0.85 after the last one. ImageFillingPages4To31ErasesNothing expects 0.85 to
    // be followed directly by 0.95 when no page is erased.
    expected.insert (expected.end(), { phase, 0.0, 0.05, 0.1 });
    for (int j = 0; j < 75; ++j)
    {
        expected.push_back (0.1 + (2 * j + 1) * (0.375 / n));
        expected.push_back (0.1 + (2 * j + 2) * (0.375 / n));
    }
    for (int i = 0; i < 10; ++i)
        expected.push_back (0.9);
    expected.insert (expected.end(), { 0.95, 1.0 });

    // Restart wait: the instrument is already listed, so progress goes from 0 straight to 1.0.
    expected.insert (expected.end(), { phase, 0.0, 1.0 });

    expectProgress (harness->progressValues(), expected);
}

TEST_F (Upgrade, DeviceThatNeverReturnsFailsAfterTwentyPolls)
{
    harness->instrumentReturnsAfterRestart = false;
    const auto started = juce::Time::getMillisecondCounter();
    const auto result = checkAndRun();
    ASSERT_TRUE (result.completed);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.message, "Upgrade was successful, but failed to reconnect to the device after restarting");
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 2000u) << "twenty polls of 100 ms";

    auto values = harness->progressValues();
    // The reverse find locates the last phase marker. base() turns it into a forward iterator just
    // past that marker, so polls holds only the restart wait's values.
    const auto wait = std::find (values.rbegin(), values.rend(), phase).base();
    std::vector<double> polls (wait, values.end());
    std::vector<double> expected;
    // Poll i reports i / 20 * 0.9: 0, 0.045, and so on up to 19 / 20 * 0.9 = 0.855. The wait gives
    // up after the twentieth poll, so neither 0.9 nor 1.0 is ever reported.
    for (int i = 0; i < 20; ++i)
        expected.push_back (i / 20.0 * 0.9);
    expectProgress (polls, expected);
    EXPECT_NEAR (polls.back(), 0.855, 1e-12);
}

// Each frame that was answered got the answer the device gives that frame: a link out
// of step reads an earlier frame's answer as this one's.
void expectEveryReplyItsOwn (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
{
    // The unnamed State parameter gives this function the shape of EdgeCase::check, so it can be
    // passed directly as a case's check.
    const auto frames = bus.frames();

    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto code = frames[i].bytes[1];
        // Frames with code 0x30 expect 0xc7, codes 0x70 to 0x80 expect 0xc1, and every other code
        // expects 0xc0. Frames that got no reply are not checked.
        const auto own = code == 0x30 ? 0xc7u : (code >= 0x70 && code < 0x81 ? 0xc1u : 0xc0u);
        EXPECT_TRUE (! frames[i].replied || frames[i].reply == own)
            << "frame " << i << " (code 0x" << std::hex << (int) code << ") read 0x" << frames[i].reply;
    }
}

// One parameter row. The faults are installed before the device check and the run. The name
// becomes the test name through the lambda at the end of the instantiation, and a null check skips
// the extra assertions.
struct EdgeCase
{
    const char* name;
    std::vector<Fault> faults;
    bool succeeds;
    juce::String message;
    std::function<void (const SimulatedUsbBus&, const SimulatedBootloader::State&)> check;
};

class UpgradeEdgeCases : public Upgrade, public ::testing::WithParamInterface<EdgeCase>
{};

TEST_P (UpgradeEdgeCases, EndsAsTheUserShouldSeeIt)
{
    const auto& c = GetParam();

    for (const auto& fault : c.faults)
        device().addFault (fault);

    const auto result = checkAndRun();
    ASSERT_TRUE (result.completed);
    EXPECT_EQ (result.success, c.succeeds);
    EXPECT_EQ (result.message, c.message);
    const auto state = device().state();
    EXPECT_TRUE (state.violations.empty()) << state.violations.front();

    // Flash is compared with the image only when the run should succeed. A failed run may stop
    // with pages erased or only partly written.
    if (c.succeeds)
        expectFlashHolds (state, embeddedImage());

    if (c.check)
        c.check (bus(), state);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Faults, UpgradeEdgeCases, ::testing::Values (
    EdgeCase { "MismatchWhileVerifyingStopsBeforeAnyErase",
               { { FaultKind::crcMismatch, 0x30, 5 } }, false,
               "The firmware seems to be invalid, please try again and contact support",
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State& state)
               {
                   // None of these codes appears and flash stays empty: the run stopped during
                   // verification, before any erase or write.
                   EXPECT_EQ (bus.frameCount(), 6u * 19);
                   for (auto code : { 0x38, 0x21, 0x37, 0x20, 0x27, 0x01 })
                       EXPECT_EQ (countFrames (bus, (juce::uint8) code), 0) << code;
                   EXPECT_TRUE (state.flash.empty());
               } },
    EdgeCase { "MismatchThenMatchWhileWritingSendsThePageTwice",
               { { FaultKind::crcMismatch, 0x30, 75 + 3 } }, true, success,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
               {
                   // Without the fault, 0x70 goes out once per page. The extra frame belongs to
                   // the page sent a second time, while 0x37 stays at one per page.
                   EXPECT_EQ (countFrames (bus, 0x70), 75 + 76);
                   EXPECT_EQ (countFrames (bus, 0x37), 75);
               } },
    EdgeCase { "TwoMismatchesWhileWriting",
               { { FaultKind::crcMismatch, 0x30, 75 + 3, 2 } }, false,
               "An error occured while writing the firmware (invalid CRC), please try again (support info:  C=0x30 R=0xd7)",
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State& state)
               {
                   // The second mismatch ends the run after three programmed pages.
                   EXPECT_EQ (countFrames (bus, 0x37), 3);
                   EXPECT_EQ (state.programmedPageWords.size(), 3u);
                   EXPECT_EQ (state.storedVersion, 0xffffu) << "the version stays erased";
               } },
    EdgeCase { "ThirdAttemptSucceeds",
               { { FaultKind::readTimeout, 0x37, 10, 2 } }, true, success,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
               { EXPECT_EQ (countFrames (bus, 0x37), 77); } },
    EdgeCase { "WrongReplyThreeTimes",
               { { FaultKind::wrongReply, 0x21, 0, 3, 0xc1 } }, false,
               "Unexpected response from the device (support info:  C=0x21 R=0xc1)",
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
               { EXPECT_EQ (countFrames (bus, 0x21), 3); EXPECT_EQ (countFrames (bus, 0x37), 0); } },
    EdgeCase { "ReplyWithUpperBytesSetIsRefused",
               { { FaultKind::wrongReply, 0x27, 0, 3, 0x3f0000c0 } }, false,
               "Unexpected response from the device (support info:  C=0x27 R=0x3f0000c0)", nullptr },
    EdgeCase { "FailureAtTheTenthChunkRestartsAtTheFirst",
               { { FaultKind::readTimeout, 0x79, 4 } }, true, success,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
               {
                   const auto frames = bus.frames();
                   const auto start = 4 * 19;
                   for (int i = 0; i < 10; ++i)
                       EXPECT_EQ (frames[(size_t) (start + i)].bytes[1], 0x70 + i);
                   // -7 is LIBUSB_ERROR_TIMEOUT, the read timeout injected on the tenth chunk,
                   // code 0x79.
                   EXPECT_EQ (frames[(size_t) start + 9].readResult, -7);
                   // After the failure, the sequence starts again at 0x70 rather than resuming at
                   // 0x79.
                   for (int i = 0; i < 18; ++i)
                       EXPECT_EQ (frames[(size_t) (start + 10 + i)].bytes[1], 0x70 + i);
               } },
    EdgeCase { "TimeOutThreeTimesNamesCommandAndError",
               { { FaultKind::readTimeout, 0x37, 0, 3 } }, false,
               "Timed out while communicating with device, please check your USB connection (support info:  C=0x37 E=Operation timed out)",
               nullptr },
    EdgeCase { "RestartAnsweredByADisconnect",
               { { FaultKind::disconnect, 0x01, 0 } }, false,
               "Upgrade was successful, but failed to restart the device: " + disconnectedText,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State& state)
               {
                   // The disconnect on the restart frame is not retried. The version was already
                   // stored, so flash work is complete even though the run reports a failure.
                   EXPECT_EQ (countFrames (bus, 0x01), 1) << "a gone device gets no more frames";
                   EXPECT_EQ (state.storedVersion, embeddedImageVersionCode());
               } },
    EdgeCase { "UnplugDuringTheWritingPass",
               { { FaultKind::disconnect, 0x37, 40 } }, false, disconnectedText, nullptr },
    // A pulled cable as WinUSB reports it: an I/O or a pipe error, the device gone.
    EdgeCase { "UnplugReportedAsAnIoErrorWhileWriting",
               { { FaultKind::goneWithIoError, 0x70, 100 } }, false, disconnectedText,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
               { EXPECT_EQ (bus.frames().back().writeResult, LIBUSB_ERROR_IO) << "no frame after the device went"; } },
    EdgeCase { "UnplugReportedAsAPipeErrorWhileWriting",
               { { FaultKind::goneWithPipeError, 0x30, 80 } }, false, disconnectedText, nullptr },
    EdgeCase { "StalledReplyIsClearedAndTheStepTriedAgain",
               { { FaultKind::persistentHalt, 0x37, 0 } }, true, success,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State& state)
               {
                   // Exactly one halt clear, on endpoint 0x81, and all 75 pages still end up
                   // programmed.
                   EXPECT_EQ (bus.calls(), std::vector<std::string> { "clear_halt 0x81" });
                   EXPECT_EQ (state.programmedPageWords.size(), 75u);
               } },
    EdgeCase { "StalledFrameIsClearedAndTheStepTriedAgain",
               { { FaultKind::pipeError, 0x20, 3 } }, true, success,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
               { EXPECT_EQ (bus.calls(), std::vector<std::string> { "clear_halt 0x01" }); } },
    EdgeCase { "LateCrcReplyLeavesTheRunInStep",
               { { FaultKind::lateReply, 0x30, 80 } }, true, success,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
               {
                   // Every frame after it got its own answer: chunks 0xC1, CRC checks 0xC7.
                   const auto frames = bus.frames();
                   for (size_t i = 0; i < frames.size(); ++i)
                   {
                       // Only chunk frames are checked here. Frames with other codes may have no
                       // reply, or a different expected one.
                       const auto isChunk = frames[i].bytes[1] >= 0x70 && frames[i].bytes[1] < 0x81;
                       EXPECT_TRUE (! isChunk || ! frames[i].replied || frames[i].reply == 0xc1u) << "frame " << i;
                   }
               } },
    // A reply that the device keeps after its read failed, or that comes after the
    // link stopped listening for it, waits in the IN endpoint ahead of the next
    // frame's: the run must go on in step, every frame read with its own answer.
    EdgeCase { "CrcReplyKeptAfterAnIoErrorWhileWriting",
               { { FaultKind::ioErrorReplyKept, 0x30, 75 } }, true, success, expectEveryReplyItsOwn },
    EdgeCase { "CrcReplyKeptBehindAStallWhileWriting",
               { { FaultKind::stallReplyKept, 0x30, 75 } }, true, success, expectEveryReplyItsOwn },
    EdgeCase { "ChunkReplyKeptAfterAnOverflow",
               { { FaultKind::overflowReplyKept, 0x75, 3 } }, true, success, expectEveryReplyItsOwn },
    EdgeCase { "EraseAnsweredAfterTheDrainGaveUp",
               { { FaultKind::replyAfterDrain, 0x21, 0 } }, true, success, expectEveryReplyItsOwn },
    EdgeCase { "ProgramAnsweredAfterTheDrainGaveUp",
               { { FaultKind::replyAfterDrain, 0x37, 30 } }, true, success, expectEveryReplyItsOwn },
    EdgeCase { "PaddedReplyIsRefusedAndTheStepTriedAgain",
               { { FaultKind::paddedReply, 0x21, 0 } }, true, success,
               [] (const SimulatedUsbBus& bus, const SimulatedBootloader::State&)
               { EXPECT_EQ (countFrames (bus, 0x21), 2); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
// clang-format on

// JUCE 7.0.5's ALSA code makes and deletes its sequencer client without a lock: the
// worker's opens and closes in the restart wait must never meet the message thread's
// readings of the device lists.
TEST_F (Upgrade, MidiCallsNeverOverlapThroughTheRestartWait)
{
    harness->midiSystem.watchForOverlaps (300);

    const auto result = checkAndRun();
    ASSERT_TRUE (result.completed);
    EXPECT_TRUE (result.success) << result.message;
    // At least one open is required, so zero overlaps cannot come from a restart wait that never
    // touched MIDI.
    EXPECT_GT (harness->midiSystem.getNumOpens(), 0);
    EXPECT_EQ (harness->midiSystem.getNumOverlaps(), 0);
}

TEST_F (Upgrade, ARunWhoseThreadNeverStartedIsAFailure)
{
    ASSERT_TRUE (upgrader().checkDevice());
    // Clearing the record here lets frameCount show that completing without a run sends nothing.
    bus().clearRecord();

    // JUCE's progress window ends a worker it could not start as it ends any other.
    UpgraderProbe::completeWithoutRun (upgrader());

    const auto completion = harness->lastCompletion();
    ASSERT_TRUE (completion.completed);
    EXPECT_FALSE (completion.success);
    // No transaction ran, so the support info shown is the one left by the last transaction of the
    // device check.
    EXPECT_EQ (completion.message, "An internal error happened (support info:  C=0x11 R=0xfdfc0203)");
    EXPECT_EQ (bus().frameCount(), 0u);
}

TEST_F (Upgrade, ImageFillingPages4To31ErasesNothing)
{
    // A generated image covering pages 4 to 31. It is passed in with its own digest so that the
    // image check accepts it.
    ImageRecipe recipe;
    recipe.seed = 31;
    for (juce::uint32 page = 4; page <= 31; ++page)
        recipe.pages.push_back (page);
    const auto image = makeImage (recipe);
    setEmbeddedFirmwareForTesting (image, sha256Hex (image));

    const auto result = checkAndRun();
    ASSERT_TRUE (result.success) << result.message;
    EXPECT_EQ (countFrames (bus(), 0x20), 0);
    EXPECT_TRUE (device().state().erasedPages.empty());

    const auto values = harness->progressValues();
    // Finds the first progress value of 0.85, the end of the writing pass computed in the progress
    // test above.
    const auto at085 = std::find_if (values.begin(), values.end(), [] (double v) { return std::abs (v - 0.85) < 1e-9; });
    ASSERT_NE (at085, values.end());
    EXPECT_NEAR (*(at085 + 1), 0.95, 1e-9) << "straight from 0.85 to 0.95";
}

TEST_F (Upgrade, ImageWithoutRecordsIsRefusedBeforeAnyFrame)
{
    // A default recipe lists no pages, so the generated image has no records.
    ImageRecipe recipe;
    const auto image = makeImage (recipe);
    setEmbeddedFirmwareForTesting (image, sha256Hex (image));

    const auto result = checkAndRun();
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.message, "An internal error happen while checking the Firmware - please contact support");
    EXPECT_EQ (bus().frameCount(), 0u);
    EXPECT_TRUE (device().state().erasedPages.empty());
}

TEST_F (Upgrade, FailedImageCheckSendsNothingAndARelaunchReloadsTheImage)
{
    // Flips one bit in a copy of the embedded data but keeps the expected digest, so the image
    // check must fail before any frame goes out.
    juce::MemoryBlock corrupted (embeddedFirmwareData(), (size_t) embeddedFirmwareSize);
    static_cast<char*> (corrupted.getData())[100] ^= 1;
    setEmbeddedFirmwareForTesting (corrupted, expectedDigest);

    auto result = checkAndRun();
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.message, "An internal error happen while checking the Firmware - please contact support");
    EXPECT_EQ (bus().frameCount(), 0u);

    // Empty data and an empty digest put the embedded firmware back. The next run is then expected
    // to send exactly the embedded image's road.
    setEmbeddedFirmwareForTesting ({}, {});
    result = checkAndRun();
    EXPECT_TRUE (result.success) << result.message;
    EXPECT_EQ (framesOn (bus()), ExpectedRoad (embeddedImage()).whole());
}

TEST_F (Upgrade, SuccessAfterAFailureReportsAnEmptyMessage)
{
    device().addFault ({ FaultKind::disconnect, 0x70, 30 });
    auto result = checkAndRun();
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.message, disconnectedText);
    EXPECT_EQ (upgrader().errorMessage, disconnectedText);

    // The injected disconnect left the bootloader off the bus, so it must be plugged in again
    // before the second run.
    harness->replugBootloader();
    result = checkAndRun();
    EXPECT_TRUE (result.success);
    EXPECT_EQ (result.message, success);
    // errorMessage keeps the earlier text, but the result of a run that succeeds does not carry
    // it.
    EXPECT_EQ (upgrader().errorMessage, disconnectedText) << "kept, but not passed on after a success";
    expectFlashHolds (device().state(), embeddedImage());
    EXPECT_TRUE (device().state().violations.empty());
}

// Each run shows the progress window with its bar, the second as the first (between
// runs the window is kept off the desktop), and the end of a run takes it away.
TEST_F (Upgrade, EachRunShowsTheProgressWindowWithItsBar)
{
    auto* window = upgrader().getAlertWindow();
    juce::ProgressBar* bar = nullptr;
    // The null test keeps the first ProgressBar among the window's children and ignores any later
    // ones.
    for (auto* child : window->getChildren())
        if (bar == nullptr)
            bar = dynamic_cast<juce::ProgressBar*> (child);
    ASSERT_NE (bar, nullptr);

    for (size_t run = 1; run <= 2; ++run)
    {
        ASSERT_TRUE (upgrader().checkDevice()) << upgrader().errorMessage;
        EXPECT_FALSE (window->isShowing()) << "before run " << run;

        {
            // The run held at its tenth frame, with the window up.
            FrameGate gate (device(), 10);
            // The run starts on its thread while the gate holds the device at its tenth frame.
            // Leaving this block ends the gate, and the wait for completion below comes after
            // that.
            upgrader().launchThread();
            ASSERT_TRUE (pumpUntil ([&] { return gate.hasReached(); }, 30000));
            EXPECT_TRUE (window->isShowing()) << "run " << run;
            EXPECT_TRUE (window->isCurrentlyModal()) << "run " << run;
            EXPECT_TRUE (bar->isShowing()) << "run " << run;
        }

        // completions() counts finished runs in total, so the second pass waits for a count of 2.
        ASSERT_TRUE (pumpUntil ([&] { return harness->completions() >= run; }, 30000));
        EXPECT_TRUE (harness->lastCompletion().success) << harness->lastCompletion().message;
        EXPECT_FALSE (window->isShowing()) << "after run " << run;
        // Plugs the bootloader back in so the next pass finds it, as
        // SuccessAfterAFailureReportsAnEmptyMessage does between its runs.
        harness->replugBootloader();
    }
}

TEST_F (Upgrade, ProgressWindowLooksAsDesigned)
{
    auto* window = upgrader().getAlertWindow();
    EXPECT_EQ (window->getName(), "Upgrade in progress");
    EXPECT_EQ (window->findColour (juce::AlertWindow::backgroundColourId), juce::Colour (0xff555555));
    EXPECT_EQ (window->findColour (juce::AlertWindow::textColourId), juce::Colours::white);
    EXPECT_EQ (window->getNumButtons(), 0);

    // Same first-match search as in the test above.
    juce::ProgressBar* bar = nullptr;
    for (auto* child : window->getChildren())
        if (bar == nullptr)
            bar = dynamic_cast<juce::ProgressBar*> (child);

    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (bar->findColour (juce::ProgressBar::backgroundColourId), juce::Colour (0xff90a0b0));
    EXPECT_EQ (bar->findColour (juce::ProgressBar::foregroundColourId), juce::Colours::white);
}
