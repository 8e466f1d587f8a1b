// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "ExpectedRoad.h"
#include "UpgradeHarness.h"

/** One cell of the fault matrix: a fault hits one transaction of a full upgrade in
    all three attempts of its step, and the run must end with exactly the message the
    user is owed; then the device comes back and a second run must complete with the
    whole image in flash.
*/
namespace FaultMatrix
{
    using FaultKind = SimulatedBootloader::FaultKind;

    inline const FaultKind kinds[] = { FaultKind::readTimeout, FaultKind::disconnect, FaultKind::shortWrite,
                                       FaultKind::pipeError, FaultKind::wrongReply, FaultKind::lateReply,
                                       FaultKind::persistentHalt, FaultKind::paddedReply, FaultKind::goneWithIoError,
                                       FaultKind::goneWithPipeError, FaultKind::ioErrorReplyKept,
                                       FaultKind::stallReplyKept, FaultKind::overflowReplyKept,
                                       FaultKind::replyAfterClose };

    inline const char* nameOf (FaultKind kind)
    {
        if (kind == FaultKind::readTimeout) return "read time-out";
        if (kind == FaultKind::disconnect) return "disconnect";
        if (kind == FaultKind::shortWrite) return "short write";
        if (kind == FaultKind::pipeError) return "pipe error";
        if (kind == FaultKind::wrongReply) return "unaccepted reply";
        if (kind == FaultKind::lateReply) return "late reply";
        if (kind == FaultKind::persistentHalt) return "stalled reply";
        if (kind == FaultKind::paddedReply) return "padded reply";
        if (kind == FaultKind::goneWithIoError) return "unplugged, reported as an I/O error";
        if (kind == FaultKind::goneWithPipeError) return "unplugged, reported as a pipe error";
        if (kind == FaultKind::ioErrorReplyKept) return "I/O error, reply kept";
        if (kind == FaultKind::stallReplyKept) return "stall, reply kept";
        if (kind == FaultKind::overflowReplyKept) return "overflow, reply kept";
        if (kind == FaultKind::replyAfterClose) return "reply held until the handle closes";
        return "other";
    }

    constexpr juce::uint32 unacceptedReply = 0xc2;

    // What the device answers to a frame of the road when nothing goes wrong.
    inline juce::uint32 normalReply (juce::uint8 code)
    {
        if (code >= 0x70 && code < 0x81)
            return 0xc1;

        return code == 0x30 ? 0xc7 : 0xc0;
    }

    /** The message a user must read when the transaction at index fails three times. */
    inline juce::String expectedMessage (const std::vector<ExpectedRoad::Frame>& road, size_t index, FaultKind kind,
                                         juce::uint32 replyBeforeRoad)
    {
        const auto code = road[index][1];
        // An answer held until the handle closes blocks the IN endpoint for every later
        // read: the next attempt of a page fails at its first chunk.
        const auto failsAtFirstChunk = kind == FaultKind::replyAfterClose && code > 0x70 && code <= 0x81;
        const auto codeText = " C=0x" + juce::String::toHexString (failsAtFirstChunk ? 0x70 : (int) code);

        // The reply before the failing attempt's write: the previous chunk of the same
        // page, or whatever answered last before the step began.
        const auto isLaterChunk = code > 0x70 && code <= 0x81;
        const auto previous = isLaterChunk ? 0xc1u : (index == 0 ? replyBeforeRoad : normalReply (road[index - 1][1]));
        const auto replyText = " R=0x" + juce::String::toHexString ((juce::int64) previous);

        const juce::String disconnected ("The device disconnected during communication, please check your USB connection");
        juce::String message;

        // The restart is carried out before its late or padded answer is read, and the
        // device leaves the bus on reading it: the next attempt finds it gone.
        const auto deviceLeftWithItsAnswer = code == 0x01
                                          && (kind == FaultKind::lateReply || kind == FaultKind::paddedReply
                                              || kind == FaultKind::ioErrorReplyKept || kind == FaultKind::stallReplyKept
                                              || kind == FaultKind::overflowReplyKept);

        if (kind == FaultKind::disconnect || kind == FaultKind::goneWithIoError || kind == FaultKind::goneWithPipeError
            || deviceLeftWithItsAnswer)
            message = disconnected;
        else if (kind == FaultKind::readTimeout || kind == FaultKind::lateReply || kind == FaultKind::replyAfterClose)
            message = "Timed out while communicating with device, please check your USB connection (support info: "
                    + codeText + " E=Operation timed out)";
        else if (kind == FaultKind::persistentHalt || kind == FaultKind::stallReplyKept)
            message = "An internal error happened (support info: " + codeText + " E=Pipe error)";
        else if (kind == FaultKind::ioErrorReplyKept)
            message = "An internal error happened (support info: " + codeText + " E=Input/Output Error)";
        else if (kind == FaultKind::overflowReplyKept)
            message = "An internal error happened (support info: " + codeText + " E=Overflow)";
        else if (kind == FaultKind::paddedReply)
            message = "An internal error happened (support info: " + codeText + " E=Other error)";
        else if (kind == FaultKind::shortWrite)
            message = "An internal error happened (support info: " + codeText + " E=Other error" + replyText + ")";
        else if (kind == FaultKind::pipeError)
            message = "An internal error happened (support info: " + codeText + " E=Pipe error" + replyText + ")";
        else
            message = "Unexpected response from the device (support info: " + codeText + " R=0x"
                    + juce::String::toHexString ((juce::int64) unacceptedReply) + ")";

        return code == 0x01 ? "Upgrade was successful, but failed to restart the device: " + message : message;
    }

    struct Outcome
    {
        bool passed = false;
        juce::String detail;
    };

    /** Runs one cell with a fresh simulated device. */
    inline Outcome runCase (const std::vector<ExpectedRoad::Frame>& road, const FirmwareImage& image,
                            size_t index, FaultKind kind)
    {
        UpgradeHarness harness;
        auto& upgrader = harness.makeUpgrader();

        if (! upgrader.checkDevice())
            return { false, "device check failed: " + upgrader.errorMessage };

        const auto code = road[index][1];
        const auto occurrence = (int) std::count_if (road.begin(), road.begin() + (long) index,
                                                     [code] (const auto& f) { return f[1] == code; });
        harness.device->addFault ({ kind, code, occurrence, 3, unacceptedReply });

        const auto replyBeforeRoad = harness.bus.frames().back().reply; // the device check's last answer
        const auto failed = harness.runHeadless (20000);
        const auto expected = expectedMessage (road, index, kind, replyBeforeRoad);

        if (! failed.completed)
            return { false, "the run did not end" };

        if (failed.success || failed.message != expected)
            return { false, "ended with (" + juce::String (failed.success ? "true" : "false") + ", \"" + failed.message
                                + "\"), expected \"" + expected + "\"" };

        // A bootloader that took its restart but held the answer leaves the bus once the
        // answer has gone out, long before the user plugs it in again.
        if (harness.device->state().restarted && harness.bus.isAttached (harness.device))
            harness.bus.detach (harness.device);

        harness.replugBootloader();

        if (! upgrader.checkDevice())
            return { false, "second device check failed: " + upgrader.errorMessage };

        const auto second = harness.runHeadless (20000);

        if (! second.completed || ! second.success)
            return { false, "second run ended with \"" + second.message + "\"" };

        const auto state = harness.device->state();

        if (! state.violations.empty())
            return { false, "protocol violation: " + juce::String (state.violations.front()) };

        if (const auto difference = flashDifference (state, image); difference.isNotEmpty())
            return { false, difference + " after the second run" };

        if (state.storedVersion != embeddedImageVersionCode())
            return { false, "version after the second run: " + juce::String::toHexString ((int) state.storedVersion) };

        return { true, {} };
    }
}
