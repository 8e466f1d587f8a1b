// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Every single fault of every kind at every frame of a small image's whole upgrade,
// each followed by a run without faults. The faulty run must end with the image
// written or with an honest failure, and the run after it must write the image.
//
// Honest: the one text the program has for what really happened at the device. A
// device gone reads as the disconnect text; a device that kept a frame's answer until
// its handle was closed, as the time-out text; a page the device says arrived changed,
// while nothing is written yet, as the invalid-firmware text; each after "Upgrade was
// successful, but failed to restart the device: " when it met the restart. Every
// other single fault hits one attempt of a step that has three, and must be overcome.
// Never the internal-error or unexpected-response text for a reply read out of step.

#include "ImageMaker.h"
#include "ReplaceableFirmware.h"
#include "UpgradeHarness.h"

#include <gtest/gtest.h>

namespace
{
    using FaultKind = SimulatedBootloader::FaultKind;

    const juce::String disconnectedText ("The device disconnected during communication, please check your USB connection");
    const juce::String timedOutText ("Timed out while communicating with device, please check your USB connection (support info: ");
    const juce::String invalidText ("The firmware seems to be invalid, please try again and contact support");
    const juce::String restartPrefix ("Upgrade was successful, but failed to restart the device: ");

    struct KindRow
    {
        const char* label;
        FaultKind kind;
    };

    // Test names and failure messages show the row's label.
    void PrintTo (const KindRow& row, std::ostream* out) { *out << row.label; }

    bool honest (FaultKind kind, juce::String message)
    {
        if (message.startsWith (restartPrefix))
            message = message.substring (restartPrefix.length());

        if (kind == FaultKind::disconnect || kind == FaultKind::disconnectOnRead || kind == FaultKind::goneWithIoError
            || kind == FaultKind::goneWithPipeError)
            return message == disconnectedText;

        if (kind == FaultKind::replyAfterClose)
            return message.startsWith (timedOutText) && message.endsWith (" E=Operation timed out)");

        if (kind == FaultKind::crcMismatch || kind == FaultKind::corruptData)
            return message == invalidText;

        return false;
    }

    // The small image: three records, one with bit 31 in its page word.
    struct SmallImage
    {
        SmallImage()
        {
            ImageRecipe recipe;
            recipe.seed = 19;
            recipe.pages = { 5, 40, 17 };
            recipe.pagesWithBit31 = { 40 };
            bytes = makeImage (recipe);
            setEmbeddedFirmwareForTesting (bytes, sha256Hex (bytes));
            image.loadAndVerify();
        }

        ~SmallImage() { setEmbeddedFirmwareForTesting ({}, {}); }

        juce::MemoryBlock bytes;
        FirmwareImage image;
    };

    /** One harness and one upgrader for every case, as one serves the program's life;
        the device comes fresh onto the bus for each case. The program is closed once the
        device has acknowledged its restart: by then the image is written, and the wait
        for the instrument's return proves nothing here.
    */
    struct Exhaustive : ::testing::TestWithParam<KindRow>
    {
        Exhaustive()
        {
            harness.instrumentReturnsAfterRestart = false;
            harness.bus.setUnlistDelay (std::chrono::milliseconds (20));
            upgrader = &harness.makeUpgrader();
            harness.device->onRestart = [this] { upgrader->signalThreadShouldExit(); };

            for (int record = 0; record < small.image.pageCount; ++record)
                harness.device->pagesToCheckBeforeWriting.push_back (small.image.pageCrc (record));
        }

        void freshDevice()
        {
            harness.bus.detach (harness.device);
            harness.device->clearFaults();
            harness.device->resetState();
            harness.bus.attach (harness.device);
        }

        /** The image in flash, the version stored, the device restarted, the protocol kept. */
        juce::String imageWritten()
        {
            const auto state = harness.device->state();

            if (! state.violations.empty())
                return "protocol violation: " + juce::String (state.violations.front());

            if (! state.restarted)
                return "the device was not restarted";

            if (state.storedVersion != 0x0181)
                return "version " + juce::String::toHexString ((int) state.storedVersion);

            return flashDifference (state, small.image);
        }

        SmallImage small;
        UpgradeHarness harness;
        FirmwareUpgrader* upgrader = nullptr;
    };
}

TEST_P (Exhaustive, EachFaultAtEachFrameEndsWrittenOrHonestAndTheNextRunWrites)
{
    const auto kind = GetParam().kind;

    // The frames of a whole run without faults.
    freshDevice();
    ASSERT_TRUE (upgrader->checkDevice()) << upgrader->errorMessage;
    const auto checkFrames = harness.device->state().framesReceived;
    ASSERT_TRUE (harness.runHeadless (20000).completed);
    ASSERT_EQ (imageWritten(), juce::String());
    const auto frames = harness.device->state().framesReceived - checkFrames;
    ASSERT_GT (frames, 100);

    for (int frame = 0; frame < frames; ++frame)
    {
        const auto where = "fault at frame " + std::to_string (frame) + " of " + std::to_string (frames);
        freshDevice();
        ASSERT_TRUE (upgrader->checkDevice()) << where << ": " << upgrader->errorMessage;

        SimulatedBootloader::Fault fault;
        fault.kind = kind;
        fault.occurrence = harness.device->state().framesReceived + frame;
        fault.faultReply = 0xc2; // a word no step takes
        harness.device->addFault (fault);

        const auto faulty = harness.runHeadless (20000);
        ASSERT_TRUE (faulty.completed) << where << ": the run did not end";

        const auto written = imageWritten();

        if (written.isNotEmpty())
        {
            EXPECT_TRUE (honest (kind, upgrader->errorMessage))
                << where << ": ended with \"" << upgrader->errorMessage << "\" (" << written << ")";

            // The user's Refresh and Upgrade: the device comes back if it went.
            harness.replugBootloader();
            ASSERT_TRUE (upgrader->checkDevice()) << where << ": the next check: " << upgrader->errorMessage;
            ASSERT_TRUE (harness.runHeadless (20000).completed) << where;
            EXPECT_EQ (imageWritten(), juce::String()) << where << ": after the next run";
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Kinds, Exhaustive, ::testing::Values (
    KindRow { "readTimeout", FaultKind::readTimeout },
    KindRow { "writeTimeout", FaultKind::writeTimeout },
    KindRow { "disconnect", FaultKind::disconnect },
    KindRow { "shortWrite", FaultKind::shortWrite },
    KindRow { "pipeError", FaultKind::pipeError },
    KindRow { "ioError", FaultKind::ioError },
    KindRow { "wrongReply", FaultKind::wrongReply },
    KindRow { "badComplement", FaultKind::badComplement },
    KindRow { "crcMismatch", FaultKind::crcMismatch },
    KindRow { "shortReply", FaultKind::shortReply },
    KindRow { "disconnectOnRead", FaultKind::disconnectOnRead },
    KindRow { "corruptData", FaultKind::corruptData },
    KindRow { "lateReply", FaultKind::lateReply },
    KindRow { "persistentHalt", FaultKind::persistentHalt },
    KindRow { "paddedReply", FaultKind::paddedReply },
    KindRow { "goneWithIoError", FaultKind::goneWithIoError },
    KindRow { "goneWithPipeError", FaultKind::goneWithPipeError },
    KindRow { "ioErrorReplyKept", FaultKind::ioErrorReplyKept },
    KindRow { "stallReplyKept", FaultKind::stallReplyKept },
    KindRow { "overflowReplyKept", FaultKind::overflowReplyKept },
    KindRow { "replyAfterDrain", FaultKind::replyAfterDrain },
    KindRow { "replyAfterClose", FaultKind::replyAfterClose }),
    [] (const auto& row) { return std::string (row.param.label); });
// clang-format on
