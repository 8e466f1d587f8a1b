// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

/** Puts another image and its digest in place of the embedded one, for what the
    image check loads next; an empty block brings the embedded image back. Call it
    only while no upgrade is loading the image: what was loaded before stays valid
    until the next call.

    Defined with embeddedFirmware() in ReplaceableFirmware.cpp, which the tests,
    benchmarks and fuzzers link in place of the program's upgrade/EmbeddedFirmware.cpp.
*/
void setEmbeddedFirmwareForTesting (juce::MemoryBlock bytes, juce::String digest);
