// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The MIDI link's SysEx reply decoder on arbitrary messages.
//
// Input: one byte of set-up (how the bytes become a message, and whether the link
// has seen replies before), four bytes of expected device id, then the message
// bytes, delivered either as a whole raw message (any first byte) or wrapped into
// F0 ... F7 as the MIDI input would deliver a SysEx. What the link holds afterwards
// must match a decoder written from the reply forms: bytes 1-4 device id and 5-8
// value in a short reply (10 bytes or more), bytes 221-224 value in a long one
// (226 or more), each value four nibbles least significant first, ORed unmasked.

#include "FakeMidiSystem.h"
#include "links/MIDISysExComm.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    [[noreturn]] void fail (const char* what, int a = 0, int b = 0)
    {
        std::fprintf (stderr, "SysEx decoder disagrees: %s (%d, %d)\n", what, a, b);
        std::abort();
    }

    // Combined with OR, not added: an unmasked byte's high bits overlap the next nibble.
    juce::uint16 nibbles (const juce::uint8* p)
    {
        return (juce::uint16) ((juce::uint32) p[0] | (juce::uint32) p[1] << 4 | (juce::uint32) p[2] << 8 | (juce::uint32) p[3] << 12);
    }

    struct LinkState
    {
        juce::uint16 replyValue;
        bool replyReceived, sysExSeen, longReplySeen, deviceFound;
        juce::int32 expectedDeviceId;
    };

    LinkState stateOf (const MIDISysExComm& link)
    {
        return { link.replyValue, link.replyReceived, link.sysExSeen, link.longReplySeen, link.deviceFound, link.expectedDeviceId };
    }

    bool operator== (const LinkState& a, const LinkState& b)
    {
        return a.replyValue == b.replyValue && a.replyReceived == b.replyReceived && a.sysExSeen == b.sysExSeen
            && a.longReplySeen == b.longReplySeen && a.deviceFound == b.deviceFound && a.expectedDeviceId == b.expectedDeviceId;
    }

    struct Fixture
    {
        // The link is built once, as in the program; no device is listed, so no port
        // opens, and the device-set subscription finds nothing to report.
        juce::ScopedJuceInitialiser_GUI juce;
        FakeMidiSystem midi;
        MIDISysExComm link;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    static Fixture fixture;
    auto& link = fixture.link;

    if (size < 5)
        return 0;

    const auto setup = data[0];
    link.expectedDeviceId = (juce::int32) juce::ByteOrder::littleEndianInt (data + 1);
    link.replyValue = (setup & 2) != 0 ? (juce::uint16) (data[1] | (data[2] << 8)) : (juce::uint16) 0xffff;
    link.replyReceived = link.longReplySeen = (setup & 4) != 0;
    link.sysExSeen = (setup & 8) != 0;
    link.replyEvent.reset();

    const auto* bytes = data + 5;
    const auto numBytes = (int) (size - 5);
    const auto message = (setup & 1) != 0 ? juce::MidiMessage::createSysExMessage (bytes, numBytes)
                                          : juce::MidiMessage (bytes, numBytes);

    const auto* raw = message.getRawData();
    const auto rawSize = message.getRawDataSize();

    auto expected = stateOf (link);
    const auto isSysEx = rawSize >= 1 && raw[0] == 0xf0;

    if (isSysEx)
    {
        expected.sysExSeen = true;

        if (rawSize >= 226)
        {
            expected.replyValue = nibbles (raw + 221);
            expected.longReplySeen = expected.replyReceived = true;
        }
        else if (rawSize >= 10)
        {
            expected.replyValue = nibbles (raw + 5);

            if ((juce::int32) nibbles (raw + 1) == expected.expectedDeviceId)
                expected.replyReceived = true;
        }
    }

    link.handleIncomingMidiMessage (nullptr, message);

    if (! (stateOf (link) == expected))
    {
        const auto actual = stateOf (link);
        std::fprintf (stderr, "message of %d bytes: value %04x/%04x received %d/%d seen %d/%d long %d/%d (actual/expected)\n",
                      rawSize, actual.replyValue, expected.replyValue, actual.replyReceived, expected.replyReceived,
                      actual.sysExSeen, expected.sysExSeen, actual.longReplySeen, expected.longReplySeen);
        fail ("link state after the message", rawSize);
    }

    if (link.replyEvent.wait (0) != isSysEx)
        fail ("reply event", isSysEx ? 1 : 0, rawSize);

    return 0;
}
