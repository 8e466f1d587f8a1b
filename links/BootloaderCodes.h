// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>

/** The codes of the Orbitick's USB bootloader. Plain C++ below the link and the
    bootloader steps, which both speak them.
*/
namespace Bootloader
{
    /** The command codes, as they go into the header word. */
    enum Command : std::uint8_t
    {
        // clang-format off
        Restart          = 0x01,
        QueryDeviceType  = 0x10,
        QueryDeviceValue = 0x11,
        EraseEmptyPage   = 0x20,
        EraseFwVersion   = 0x21,
        WriteFwVersion   = 0x27,
        CheckCrc         = 0x30,
        ProgramPage      = 0x37,
        SendAesIv        = 0x38,
        PageDataFirst    = 0x70,
        PageDataLast     = 0x81
        // clang-format on
    };

    /** The reply words that the operations accept, compared as whole 32-bit words. */
    enum Reply : std::uint32_t
    {
        // clang-format off
        ReplyOk          = 0xc0,  // done; also the answer to the last page-data chunk
        ReplyChunkOk     = 0xc1,  // page-data chunk taken, more expected
        ReplyCrcMatch    = 0xc7,
        ReplyCrcMismatch = 0xd7
        // clang-format on
    };

    /** A page's 256 words go in chunks 0x70 to 0x80 of 15 words each; the last chunk,
        0x81, carries the page's final word alone.
    */
    constexpr int wordsPerChunk = 15;
    constexpr int wordsInLastChunk = 1;
}
