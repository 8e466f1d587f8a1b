// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

/** Turns a version text such as "3.1" or "3.1-beta" into the bootloader's 16-bit
    version code: stage in bits 15-14 (0 release, 1 beta, 2 alpha), major in bits
    13-7, minor in bits 6-0. 0xFFFF stands for a text that cannot be encoded.
*/
juce::uint16 encodeFirmwareVersion (const juce::String& versionText);
