// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The USB link and the bootloader steps, fed arbitrary reply words and transfer
// results through the libusb double.
//
// The input is a script: how libusb's set-up calls fail, which simulated bootloaders
// are plugged in (right or wrong identifiers, any device type), then up to 64
// operations: ensureOpen, each kind of transaction and each bootloader step with
// arbitrary codes and words, plugging devices in and out, and before each one a fault
// on one of the frames it is about to send (any kind the double can produce: time-
// outs, stalls, I/O errors, short transfers, the device leaving, any reply word).
//
// After every operation a model written from the link's rules must agree with what
// the link did: the frame on the wire byte by byte, the CommResult for the transfer
// outcome, the reply handed over, the remembered command, libusb result and reply,
// the support text, whether the handle was kept or closed, and that no handle leaks.

#include "ExpectedRoad.h"
#include "LibusbErrorTexts.h"
#include "SimulatedUsbBus.h"
#include "links/BootloaderCommands.h"
#include "links/USBBulkComm.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    using FaultKind = SimulatedBootloader::FaultKind;
    using Bytes = std::vector<uint8_t>;

    // The faults of one transaction, each with a fixed outcome: every kind up to the
    // device leaving before its reply, then the replies the device keeps after their
    // read failed or sends after the drain gave up, and the device pulled out as WinUSB
    // reports it, listed for a while. Each transaction after them must get its own
    // answer.
    const FaultKind drawnKinds[] = { FaultKind::none, FaultKind::readTimeout, FaultKind::writeTimeout, FaultKind::disconnect,
                                     FaultKind::shortWrite, FaultKind::pipeError, FaultKind::ioError, FaultKind::wrongReply,
                                     FaultKind::badComplement, FaultKind::crcMismatch, FaultKind::shortReply,
                                     FaultKind::disconnectOnRead, FaultKind::ioErrorReplyKept, FaultKind::stallReplyKept,
                                     FaultKind::overflowReplyKept, FaultKind::replyAfterDrain, FaultKind::goneWithIoError,
                                     FaultKind::goneWithPipeError };
    constexpr int numFaultKinds = (int) (sizeof (drawnKinds) / sizeof (drawnKinds[0]));

    [[noreturn]] void fail (const char* what, long long a = 0, long long b = 0)
    {
        std::fprintf (stderr, "USB link disagrees: %s (%lld, %lld)\n", what, a, b);
        std::abort();
    }

    void expect (bool condition, const char* what, long long a = 0, long long b = 0)
    {
        if (! condition)
            fail (what, a, b);
    }

    // libusb's English text for a result code.
    const char* libusbText (int code)
    {
        return libusbErrorTexts[code <= 0 && code >= -12 ? -code : 13];
    }

    std::string hex (juce::uint32 value)
    {
        char text[16];
        std::snprintf (text, sizeof (text), "%x", value);
        return text;
    }

    std::string expectedSupportInfo (const USBBulkComm& link)
    {
        std::string info;

        if (link.lastCommand != 0)
            info += " C=0x" + hex (link.lastCommand);

        if (link.lastUsbResult != 0)
            info += std::string (" E=") + libusbText (link.lastUsbResult);

        if (link.lastReplyValid)
            info += " R=0x" + hex (link.lastReply);

        return info;
    }

    bool complementOk (juce::uint32 word)
    {
        return (juce::uint16) word == (juce::uint16) ~(word >> 16);
    }

    // Page-sized runs of words from a seed, so that a script stays short.
    std::array<juce::uint32, 256> wordsFrom (juce::uint32 seed)
    {
        std::array<juce::uint32, 256> words;

        for (auto& w : words)
            w = seed = seed * 1664525u + 1013904223u;

        return words;
    }

    struct Snapshot
    {
        libusb_device_handle* handle;
        bool initFailed, connected, lastReplyValid;
        juce::uint32 lastReply;
        juce::int32 lastUsbResult;
    };

    Snapshot snapshotOf (const USBBulkComm& link)
    {
        return { link.handle, link.initFailed, link.connected, link.lastReplyValid, link.lastReply, link.lastUsbResult };
    }

    /** What one transaction must come to, given the fault on its frame and whether the
        frame reached a device at all. Also checks the link's remembered fields.
    */
    CommResult expectedTransaction (const USBBulkComm& link, const Snapshot& before, bool reached, FaultKind kind,
                                    const SimulatedUsbBus::Frame& frame, bool isQuery)
    {
        struct Rule
        {
            CommResult result;
            int usbResult;
            bool readAttempted;
            bool closes;
        };
        Rule rule { CommResult::Ok, 0, true, false };

        if (! reached)
            rule = { CommResult::Disconnected, -4, false, true };
        // clang-format off
        else switch (kind)
        {
            case FaultKind::readTimeout:      rule = { CommResult::TimedOut, -7, true, false }; break;
            case FaultKind::writeTimeout:     rule = { CommResult::TimedOut, -7, false, false }; break;
            case FaultKind::disconnect:       rule = { CommResult::Disconnected, -4, false, true }; break;
            case FaultKind::shortWrite:       rule = { CommResult::InternalError, -99, false, false }; break;
            case FaultKind::pipeError:        rule = { CommResult::InternalError, -9, false, false }; break;
            case FaultKind::ioError:          rule = { CommResult::InternalError, -1, true, false }; break;
            case FaultKind::shortReply:       rule = { CommResult::InternalError, -99, true, false }; break;
            case FaultKind::disconnectOnRead: rule = { CommResult::Disconnected, -4, true, true }; break;
            case FaultKind::ioErrorReplyKept: rule = { CommResult::InternalError, -1, true, false }; break;
            case FaultKind::stallReplyKept:   rule = { CommResult::InternalError, -9, true, false }; break;
            case FaultKind::overflowReplyKept: rule = { CommResult::InternalError, -8, true, false }; break;
            case FaultKind::replyAfterDrain:  rule = { CommResult::TimedOut, -7, true, false }; break;
            case FaultKind::goneWithIoError:  rule = { CommResult::Disconnected, -1, false, true }; break;
            case FaultKind::goneWithPipeError: rule = { CommResult::Disconnected, -9, false, true }; break;
            case FaultKind::none: case FaultKind::wrongReply: case FaultKind::badComplement: case FaultKind::crcMismatch:
            case FaultKind::corruptData:
                break;
            // Not drawn here (see numFaultKinds): the fault matrix and the whole-run
            // fuzzer meet them, with the link's answers to them in context.
            case FaultKind::lateReply: case FaultKind::persistentHalt: case FaultKind::paddedReply:
            case FaultKind::replyAfterClose:
                break;
        }
        // clang-format on

        expect (link.lastUsbResult == rule.usbResult, "lastUsbResult", link.lastUsbResult, rule.usbResult);
        expect ((link.handle == nullptr) == rule.closes && link.connected != rule.closes, "handle after the transaction");

        if (! rule.closes)
            expect (link.handle == before.handle, "the handle was replaced");

        const bool readDone = rule.readAttempted && rule.usbResult == 0;

        if (! rule.readAttempted)
        {
            // A failed write leaves the previous reply standing.
            expect (link.lastReplyValid == before.lastReplyValid && link.lastReply == before.lastReply, "reply kept after a failed write");
        }
        else if (! readDone)
        {
            expect (! link.lastReplyValid && link.lastReply == 0, "reply cleared by a failed read");
        }
        else
        {
            expect (frame.replied && link.lastReplyValid && link.lastReply == frame.reply, "reply word", link.lastReply, frame.reply);

            // Read in step: the device's answer to this very frame, not one left over.
            expect (frame.answered && frame.answer == frame.reply, "the reply is another frame's answer", frame.reply, frame.answer);

            if (isQuery && ! complementOk (frame.reply))
                return CommResult::BadResponse;
        }

        return rule.result;
    }

    struct Session
    {
        explicit Session (FuzzedDataProvider& input) : in (input) {}

        FuzzedDataProvider& in;
        SimulatedUsbBus& bus = SimulatedUsbBus::get();

        struct Plugged
        {
            std::shared_ptr<SimulatedBootloader> device;
            uint16_t vendorId, productId;
        };

        std::vector<Plugged> devices; // in the order they were (last) plugged in
        std::unique_ptr<USBBulkComm> link;
        FaultKind armedKind = FaultKind::none;
        juce::uint32 armedReply = 0;
        int armedOffset = 0;
        std::vector<int> framesBefore;

        int pickResult()
        {
            // Mostly success, else a libusb code (or anything at all).
            static const int codes[] = { 0, 0, 0, 0, -1, -3, -4, -5, -6, -12, -99 };
            const auto i = in.ConsumeIntegralInRange<int> (0, 11);
            return i < 11 ? codes[i] : in.ConsumeIntegral<int>();
        }

        void plugIn()
        {
            if (devices.size() >= 3)
                return;

            const auto type = in.ConsumeBool() ? (uint16_t) 1 : in.ConsumeIntegral<uint16_t>();
            const auto wrongIds = in.ConsumeIntegralInRange<int> (0, 7) == 0;
            Plugged p { std::make_shared<SimulatedBootloader> (type, in.ConsumeIntegral<uint16_t>()),
                        0x28e9, (uint16_t) (wrongIds ? 0xa1e5 : 0xa1e4) };
            bus.attach (p.device, p.vendorId, p.productId);
            devices.push_back (p);
        }

        void setUp()
        {
            bus.reset();
            bus.setUnlistDelay (std::chrono::milliseconds (2)); // a device pulled as WinUSB reports it stays listed
            bus.setInitResult (in.ConsumeIntegralInRange<int> (0, 15) == 0 ? pickResult() : 0);

            for (int n = in.ConsumeIntegralInRange<int> (0, 2); n > 0; --n)
                plugIn();

            link = std::make_unique<USBBulkComm>();
            expect (link->initFailed == (link->lastUsbResult != 0), "initFailed");
        }

        /** A fault on one of the next frames, on whichever device gets them. */
        void arm (int maxOffset, bool mayRestart = false)
        {
            const auto previousKind = armedKind;
            armedKind = drawnKinds[in.ConsumeIntegralInRange<int> (0, numFaultKinds - 1)];

            // A reply that comes after the drain gave up, and then a frame the device
            // takes but does not answer while the link listens, not even with a broken
            // packet (it stays silent, is busy as long again, or leaves the bus, as it
            // may after answering a restart): without a sequence number in the replies,
            // the late one reads as that frame's answer, as it would to any host. Not
            // drawn.
            if (previousKind == FaultKind::replyAfterDrain
                && (armedKind == FaultKind::readTimeout || armedKind == FaultKind::replyAfterDrain
                    || armedKind == FaultKind::disconnectOnRead))
                armedKind = FaultKind::none;

            // The bootloader leaves the bus once its restart's answer is read: answered
            // after the drain gave up, that answer reads as the next frame's, which the
            // device gone cannot send. Not drawn on a frame that may be a restart.
            if (mayRestart && armedKind == FaultKind::replyAfterDrain)
                armedKind = FaultKind::none;

            armedReply = in.ConsumeIntegral<juce::uint32>();
            armedOffset = in.ConsumeIntegralInRange<int> (0, maxOffset);
            framesBefore.clear();

            for (auto& p : devices)
            {
                p.device->clearFaults();
                framesBefore.push_back (p.device->state().framesReceived);

                if (armedKind != FaultKind::none)
                    p.device->addFault ({ armedKind, -1, framesBefore.back() + armedOffset, 1, armedReply });
            }

            bus.clearRecord();
        }

        /** Frames that reached a device during the last operation. */
        int framesReached() const
        {
            int n = 0;

            for (size_t i = 0; i < devices.size(); ++i)
                n += devices[i].device->state().framesReceived - framesBefore[i];

            return n;
        }

        FaultKind kindAt (int index) const
        {
            return index == armedOffset ? armedKind : FaultKind::none;
        }

        void checkCommon()
        {
            expect (link->getSupportInfo().toStdString() == expectedSupportInfo (*link), "support text");
            expect (bus.openHandles() == (link->handle != nullptr ? 1 : 0), "open handles", bus.openHandles());

            if (link->initFailed)
                expect (bus.calls().empty(), "libusb called after a failed initialisation");
        }

        /** One transaction of any kind, checked frame and all. */
        void transaction()
        {
            const auto kind = in.ConsumeIntegralInRange<int> (0, 4);
            const auto anyCode = in.ConsumeIntegral<juce::uint8>();
            const auto code = kind == 2 ? (juce::uint8) 0x38 : anyCode; // the IV has its own code
            std::vector<juce::uint32> words;
            juce::uint32 reply = 0xdeadbeef;
            juce::uint16 value = in.ConsumeIntegral<juce::uint16>();
            const auto valueBefore = value;
            const auto before = snapshotOf (*link);
            arm (0, code == 0x01);

            CommResult result;

            switch (kind)
            {
                case 0:
                    result = link->transactCommand (code, reply);
                    break;

                case 1:
                {
                    const auto v = in.ConsumeIntegral<juce::uint32>();
                    words = { v, ~v };
                    result = link->transactValue (code, v, reply);
                    break;
                }

                case 2:
                {
                    juce::uint32 w[4];

                    for (auto& x : w)
                        x = in.ConsumeIntegral<juce::uint32>();

                    words = { w[0], w[1], w[2], w[3], ~w[0], ~w[1], ~w[2], ~w[3] };
                    result = link->transactIv (w[0], w[1], w[2], w[3], reply);
                    break;
                }

                case 3:
                {
                    const auto w = wordsFrom (in.ConsumeIntegral<juce::uint32>());
                    words.assign (w.begin(), w.begin() + (code == 0x81 ? 1 : 15));
                    result = link->transactChunk (code, w.data(), reply);
                    break;
                }

                default:
                    result = link->transactQuery (code, value);
                    break;
            }

            const bool isQuery = kind == 4;
            const auto frames = bus.frames();
            expect (link->lastCommand == code, "lastCommand", link->lastCommand, code);

            if (before.initFailed || ! before.connected)
            {
                expect (result == (before.initFailed ? CommResult::InternalError : CommResult::Disconnected), "refused transaction", (int) result);
                expect (frames.empty(), "traffic on a link that is not open", (long long) frames.size());
                expect (link->lastUsbResult == before.lastUsbResult && link->lastReplyValid == before.lastReplyValid, "refused transaction changed the link");
            }
            else
            {
                expect (frames.size() == 1, "one frame per transaction", (long long) frames.size());
                expect (frames[0].bytes == bootloaderFrame (code, words), "frame bytes", code, (long long) frames[0].bytes.size());

                const auto expected = expectedTransaction (*link, before, framesReached() == 1, armedKind, frames[0], isQuery);
                expect (result == expected, "CommResult", (int) result, (int) expected);

                if (result == CommResult::Ok && armedKind == FaultKind::wrongReply)
                    expect (frames[0].reply == armedReply, "the reply word handed over is the device's", frames[0].reply, armedReply);
            }

            if (isQuery)
                expect (value == (result == CommResult::Ok ? (juce::uint16) link->lastReply : valueBefore), "query value", value);
            else
                expect (reply == (result == CommResult::Ok ? link->lastReply : 0u), "reply handed over", reply);

            checkCommon();
        }

        /** A bootloader step: true only when every frame went through and got the word it expects. */
        void step()
        {
            const auto which = in.ConsumeIntegralInRange<int> (0, 9);
            const auto before = snapshotOf (*link);
            CommResult result = (CommResult) 99;
            juce::uint32 crcReply = 0xdeadbeef;
            juce::uint16 queryValue = 0x5555;
            const auto page = wordsFrom (in.ConsumeIntegral<juce::uint32>());

            const auto value = in.ConsumeIntegral<juce::uint32>();
            arm (which == 2 ? 17 : 0, which == 7);

            // The frames the step sends while every one is accepted, with the word each must get.
            std::vector<std::pair<Bytes, juce::uint32>> road;
            bool succeeded = false;
            bool isQuery = false;

            switch (which)
            {
                case 0:
                    road = { { bootloaderFrame (0x38, { page[0], page[1], page[2], page[3], ~page[0], ~page[1], ~page[2], ~page[3] }), 0xc0 } };
                    succeeded = sendAesIv (*link, { page[0], page[1], page[2], page[3] }, result)();
                    break;

                case 1:
                    road = { { bootloaderFrame (0x21, {}), 0xc0 } };
                    succeeded = eraseFwVersion (*link, result)();
                    break;

                case 2:
                    for (int chunk = 0; chunk < 18; ++chunk)
                    {
                        const auto first = page.begin() + 15 * chunk;
                        road.push_back ({ bootloaderFrame ((juce::uint8) (0x70 + chunk), std::vector<juce::uint32> (first, first + (chunk < 17 ? 15 : 1))),
                                          chunk < 17 ? 0xc1u : 0xc0u });
                    }

                    succeeded = sendPageData (*link, page.data(), result)();
                    break;

                case 3:
                    road = { { bootloaderFrame (0x30, { value, ~value }), 0 } };
                    succeeded = checkCrc (*link, value, crcReply, result)();
                    break;

                case 4:
                    road = { { bootloaderFrame (0x37, { value, ~value }), 0xc0 } };
                    succeeded = programPage (*link, value, result)();
                    break;

                case 5:
                    road = { { bootloaderFrame (0x20, { value, ~value }), 0xc0 } };
                    succeeded = eraseEmptyPage (*link, value, result)();
                    break;

                case 6:
                    road = { { bootloaderFrame (0x27, { value & 0xffff, ~(value & 0xffff) }), 0xc0 } };
                    succeeded = writeFwVersion (*link, (juce::uint16) value, result)();
                    break;

                case 7:
                    road = { { bootloaderFrame (0x01, {}), 0xc0 } };
                    succeeded = restartToNormalFirmware (*link, result)();
                    break;

                default:
                    isQuery = true;
                    road = { { bootloaderFrame (which == 8 ? 0x10 : 0x11, {}), 0 } };
                    result = which == 8 ? readDeviceType (*link, queryValue) : readDeviceValue (*link, queryValue);
                    succeeded = result == CommResult::Ok;
                    break;
            }

            const auto frames = bus.frames();

            if (before.initFailed || ! before.connected)
            {
                expect (result == (before.initFailed ? CommResult::InternalError : CommResult::Disconnected), "refused step", (int) result);
                expect (frames.empty() && ! succeeded, "a refused step sent frames or succeeded");
                checkCommon();
                return;
            }

            // Replay the road: each frame's outcome follows from its fault, and the step
            // goes on exactly as long as every frame is accepted.
            auto snapshot = before;
            const auto reached = framesReached();
            bool allAccepted = true;
            CommResult last = CommResult::Ok;

            expect (! frames.empty() && frames.size() <= road.size(), "frames sent by the step", (long long) frames.size());

            for (size_t i = 0; i < frames.size(); ++i)
            {
                expect (frames[i].bytes == road[i].first, "step frame bytes", (long long) i, road[i].first[1]);

                // Only the last frame can have missed the device: it had left the bus.
                const bool frameReached = (int) i < reached;

                // The fields are checked after the last frame only; earlier ones set what the next starts from.
                const auto kind = kindAt ((int) i);
                const bool isLast = i + 1 == frames.size();

                if (isLast)
                {
                    last = expectedTransaction (*link, snapshot, frameReached, kind, frames[i], isQuery);
                }
                else
                {
                    // An earlier frame went through: Ok with its reply, or the step would have stopped.
                    expect (frameReached && frames[i].replied, "a step went on after a failed frame", (long long) i);
                    snapshot.lastReply = frames[i].reply;
                    snapshot.lastReplyValid = true;
                    expect (kind == FaultKind::none || kind == FaultKind::wrongReply || kind == FaultKind::badComplement
                                || kind == FaultKind::crcMismatch,
                            "a step went on after a transfer fault", (long long) i);
                    expect (frames[i].reply == road[i].second, "a step went on after an unaccepted reply", (long long) i, frames[i].reply);
                }

                const auto word = frames[i].reply;
                const bool accepted = which == 3 ? (last == CommResult::Ok && (word == 0xc7 || word == 0xd7))
                                    : isQuery    ? last == CommResult::Ok
                                                 : (last == CommResult::Ok && word == road[i].second);

                if (isLast)
                    allAccepted = accepted;
            }

            expect (result == last, "the step's CommResult is its last transaction's", (int) result, (int) last);
            expect (succeeded == (allAccepted && frames.size() == road.size()), "step verdict", succeeded);

            if (! succeeded)
                expect (frames.size() == road.size() || ! allAccepted, "a failed step stopped early without a reason");

            if (which == 3)
                expect (crcReply == (result == CommResult::Ok ? frames.back().reply : 0u), "CRC verdict word", crcReply);

            if (isQuery)
                expect (queryValue == (result == CommResult::Ok ? (juce::uint16) frames.back().reply : 0x5555), "query value", queryValue);

            checkCommon();
        }

        void ensureOpen()
        {
            const auto before = snapshotOf (*link);
            arm (0);
            const auto result = link->ensureOpen();
            const auto frames = bus.frames();
            const auto calls = bus.calls();

            expect (result == CommResult::Ok || result == CommResult::Disconnected || result == CommResult::InternalError,
                    "ensureOpen result", (int) result);
            expect ((result == CommResult::Ok) == (link->connected && link->handle != nullptr), "ensureOpen state", (int) result);

            if (result != CommResult::Ok)
                expect (link->handle == nullptr && ! link->connected, "a failed ensureOpen keeps a handle");

            if (before.initFailed)
            {
                expect (result == CommResult::InternalError && frames.empty(), "ensureOpen after a failed initialisation");
                checkCommon();
                return;
            }

            // A connected link probes with one device-type query; a good answer keeps the handle.
            if (before.connected)
            {
                expect (! frames.empty() && frames[0].bytes == bootloaderFrame (0x10, {}), "probe frame");
                const bool probeReached = framesReached() == 1 && frames[0].writeResult != -4;

                if (frames[0].replied && probeReached && complementOk (frames[0].reply)
                    && (armedKind == FaultKind::none || armedKind == FaultKind::wrongReply || armedKind == FaultKind::badComplement
                        || armedKind == FaultKind::crcMismatch))
                {
                    expect (result == CommResult::Ok && link->handle == before.handle, "a good probe keeps the link");
                    expect (std::find (calls.begin(), calls.end(), "open") == calls.end(), "reopened after a good probe");
                    checkCommon();
                    return;
                }
            }

            expect (frames.size() <= 1, "ensureOpen sends the probe only", (long long) frames.size());

            // Then the first listed device with the bootloader's identifiers is opened.
            const Plugged* first = nullptr;

            for (const auto& p : devices)
                if (first == nullptr && bus.isAttached (p.device) && p.vendorId == 0x28e9 && p.productId == 0xa1e4)
                    first = &p;

            if (first == nullptr)
            {
                expect (result == CommResult::Disconnected, "no bootloader plugged in", (int) result);
            }
            else
            {
                const auto expected = link->lastUsbResult == 0  ? CommResult::Ok
                                    : link->lastUsbResult == -4 ? CommResult::Disconnected
                                                                : CommResult::InternalError;
                expect (result == expected,
                        "ensureOpen maps the failing libusb result", (int) result, link->lastUsbResult);
            }

            checkCommon();
        }

        void changeBus()
        {
            switch (in.ConsumeIntegralInRange<int> (0, 5))
            {
                case 0: plugIn(); break;

                case 1:
                    if (! devices.empty())
                        bus.detach (devices[in.ConsumeIntegralInRange<size_t> (0, devices.size() - 1)].device);
                    break;

                case 2:
                    // Plugged back in: last in libusb's list now.
                    if (! devices.empty())
                    {
                        const auto i = in.ConsumeIntegralInRange<size_t> (0, devices.size() - 1);
                        auto p = devices[i];

                        if (! bus.isAttached (p.device))
                        {
                            devices.erase (devices.begin() + (long) i);
                            bus.attach (p.device, p.vendorId, p.productId);
                            devices.push_back (p);
                        }
                    }
                    break;

                case 3: bus.setOpenResult (pickResult()); break;
                case 4: bus.setClaimResult (pickResult()); break;

                default:
                    bus.setSetConfigurationResult (pickResult());
                    bus.setActiveConfiguration (in.ConsumeBool() ? 1 : 0);
                    break;
            }
        }

        void finish()
        {
            const bool initFailed = link->initFailed;
            bus.clearRecord();
            link.reset();
            const auto calls = bus.calls();
            expect (bus.openHandles() == 0, "a handle outlives the link", bus.openHandles());
            expect (initFailed ? calls.empty() : (! calls.empty() && calls.back() == "exit"), "libusb let go", (long long) calls.size());
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    Session session (input);
    session.setUp();

    for (int op = 0; op < 64 && input.remaining_bytes() > 0; ++op)
    {
        switch (input.ConsumeIntegralInRange<int> (0, 5))
        {
            case 0: session.ensureOpen(); break;
            case 1: session.changeBus(); break;
            case 2:
            case 3: session.transaction(); break;
            default: session.step(); break;
        }
    }

    session.finish();
    return 0;
}
