// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>

/** The firmware image the program carries, and the SHA-256 digest (64 lower-case
    hexadecimal characters) it must have.
*/
struct EmbeddedFirmware
{
    const void* bytes = nullptr;
    size_t numBytes = 0;
    const char* digest = "";
};

/** Defined by the program in upgrade/EmbeddedFirmware.cpp, outside the core library:
    the tests link testing/ReplaceableFirmware.cpp in its place, as they link the
    libusb double in place of libusb.
*/
EmbeddedFirmware embeddedFirmware() noexcept;
