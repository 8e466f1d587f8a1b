// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/FirmwareVersion.h"

#include <gtest/gtest.h>

// A version encodes as major × 128 + minor, so 3.1 is 0x0181 and 127.127 is 0x3fff. A "-beta"
// suffix adds 0x4000 and "-alpha" adds 0x8000, with beta winning when both appear; both are
// case-sensitive. A part above 127, a negative major, a missing dot or empty text gives 0xffff.
TEST (FirmwareVersion, EncodingTable)
{
    // clang-format off
    const struct { const char* text; juce::uint16 code; } cases[] = {
        { "3.1", 0x0181 },        { "3.1-beta", 0x4181 },       { "3.1-alpha", 0x8181 },
        { "3.1-beta2", 0x4181 },  { "3.1-alpha-beta", 0x4181 }, { "3.1-rc2", 0x0181 },
        { "3.1beta", 0x0181 },    { "3.1-Beta", 0x0181 },       { "3.10", 0x018a },
        { "3.1.2", 0x0181 },      { "3.", 0x0180 },             { ".", 0x0000 },
        { " 3.1", 0x0181 },       { "r3.1", 0x0001 },           { "127.127", 0x3fff },
        { "128.0", 0xffff },      { "3.128", 0xffff },          { "-1.0", 0xffff },
        { "3", 0xffff },          { "", 0xffff },               { "+3.1", 0x0181 },
        { "99999999999.1", 0xffff }, { "3.-1", 0x0180 },        { "3.1-beta-alpha", 0x4181 },
        { "0.0-alpha", 0x8000 },  { "3.1 beta", 0x0181 },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (encodeFirmwareVersion (c.text), c.code) << "\"" << c.text << "\"";
}
