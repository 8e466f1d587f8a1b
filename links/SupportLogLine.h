// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

/** Writes a line to the support log that the application installs as JUCE's logger
    (upgrade/SupportLog.h), and nothing when none is installed (tests, benchmarks):
    without a logger, JUCE would print the line to stderr. For every layer, the links
    included, which know nothing of the log itself.
*/
inline void writeSupportLogLine (const juce::String& text)
{
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (text);
}
