// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>

/** The byte order of everything the Orbitick exchanges: the bootloader's frames and
    replies, and the firmware image's words, are little-endian 32-bit words.

    Plain C++ without JUCE, so that the simulated bootloader and the libusb double,
    which are built without it, read and write words the same way as the program.
*/
namespace LittleEndian
{
    inline std::uint32_t readWord (const void* source) noexcept
    {
        const auto* bytes = static_cast<const std::uint8_t*> (source);
        return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16)
             | ((std::uint32_t) bytes[3] << 24);
    }

    inline void writeWord (void* destination, std::uint32_t word) noexcept
    {
        auto* bytes = static_cast<std::uint8_t*> (destination);

        for (int i = 0; i < 4; ++i)
            bytes[i] = (std::uint8_t) (word >> (8 * i));
    }
}
