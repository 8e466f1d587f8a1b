// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <EmbeddedFirmwareResource.h>
#include <juce_core/juce_core.h>

/** The version code in the embedded image's own header (the high half of the word at
    byte 4), read from the resource's bytes: what every successful upgrade must leave
    stored in the device, and what the frame "write FW version" must carry. Read here
    apart from the program's version text and encoder, so that a test holds the two
    against each other.
*/
inline juce::uint32 embeddedImageVersionCode() noexcept
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (embeddedFirmwareData());
    return (juce::uint32) bytes[6] | ((juce::uint32) bytes[7] << 8);
}
