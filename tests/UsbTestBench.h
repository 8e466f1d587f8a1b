// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "links/USBBulkComm.h"

#include "SimulatedUsbBus.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using FaultKind = SimulatedBootloader::FaultKind;

/** The bytes of little-endian words, as they go over the wire. */
inline Bytes wireBytes (std::initializer_list<juce::uint32> words)
{
    Bytes bytes;

    for (auto word : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((uint8_t) (word >> (8 * i)));

    return bytes;
}

inline Bytes joined (std::initializer_list<Bytes> parts)
{
    Bytes all;

    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

/** "A5 21 5A DE", so that a failing comparison reads like a bus analyser. */
inline std::string hexOf (const Bytes& bytes)
{
    std::string text;

    for (auto b : bytes)
        text += (text.empty() ? "" : " ") + juce::String::toHexString ((int) b).paddedLeft ('0', 2).toUpperCase().toStdString();

    return text;
}

inline std::vector<std::string> hexOf (const std::vector<Bytes>& frames)
{
    std::vector<std::string> texts;

    for (const auto& frame : frames)
        texts.push_back (hexOf (frame));

    return texts;
}

/** A fault on the given occurrence of a command code. */
inline SimulatedBootloader::Fault faultOn (int code, FaultKind kind, uint32_t reply = 0, int occurrence = 0, int times = 1)
{
    SimulatedBootloader::Fault fault;
    fault.kind = kind;
    fault.command = code;
    fault.occurrence = occurrence;
    fault.times = times;
    fault.faultReply = reply;
    return fault;
}

/** The simulated bus with one bootloader plugged in, fresh for every test, and the
    link under test built on it.
*/
struct UsbTestBench
{
    UsbTestBench()
    {
        bus.reset();
        bus.attach (device);
    }

    ~UsbTestBench()
    {
        link.reset();
        bus.reset();
    }

    USBBulkComm& makeLink()
    {
        link = std::make_unique<USBBulkComm>();
        return *link;
    }

    /** A link that ensureOpen has opened, with the bus record cleared after it. */
    USBBulkComm& connectedLink()
    {
        auto& usb = makeLink();
        EXPECT_EQ (usb.ensureOpen(), CommResult::Ok);
        bus.clearRecord();
        return usb;
    }

    std::vector<Bytes> framesSent() const
    {
        std::vector<Bytes> sent;

        for (const auto& frame : bus.frames())
            sent.push_back (frame.bytes);

        return sent;
    }

    /** The command code of every frame sent since the record was cleared. */
    std::vector<int> codesSent() const
    {
        std::vector<int> codes;

        for (const auto& frame : bus.frames())
            codes.push_back (frame.bytes.size() >= 2 ? frame.bytes[1] : -1);

        return codes;
    }

    SimulatedUsbBus& bus = SimulatedUsbBus::get();
    std::shared_ptr<SimulatedBootloader> device = std::make_shared<SimulatedBootloader>();
    std::unique_ptr<USBBulkComm> link;
};

using Calls = std::vector<std::string>;

/** A parameter name for gtest out of a row's label. */
inline std::string testNameFrom (const std::string& label)
{
    std::string name;

    for (auto c : label)
        name += std::isalnum ((unsigned char) c) ? c : '_';

    return name;
}
