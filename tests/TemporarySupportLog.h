// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "upgrade/SupportLog.h"

#include <ostream>
#include <regex>

namespace juce
{
    /** Lines of a log in a failing comparison, one a line. */
    inline void PrintTo (const StringArray& lines, std::ostream* out)
    {
        *out << "\n      " << lines.joinIntoString ("\n      ");
    }
}

/** A support log in a fresh temporary folder, installed as the program installs it,
    for as long as the object lives; and what support staff would read in it.
*/
class TemporarySupportLog
{
public:
    TemporarySupportLog()
    {
        folder.createDirectory();
        juce::Logger::setCurrentLogger (&log);
    }

    ~TemporarySupportLog()
    {
        juce::Logger::setCurrentLogger (nullptr);
        folder.deleteRecursively();
    }

    /** The file's lines as written, timestamps included. */
    juce::StringArray lines() const
    {
        juce::StringArray result;
        result.addLines (log.getFile().loadFileAsString());
        result.removeEmptyStrings (false);
        return result;
    }

    /** The lines without their timestamps, every duration written as "N ms". */
    juce::StringArray messages() const
    {
        juce::StringArray result;

        for (auto& line : lines())
            result.add (withoutDurations (line.fromFirstOccurrenceOf ("  ", false, false)));

        return result;
    }

    static juce::String withoutDurations (const juce::String& text)
    {
        static const std::regex duration ("[0-9]+ ms");
        return std::regex_replace (text.toStdString(), duration, "N ms");
    }

    const juce::File folder { juce::File::createTempFile ("support-log") };
    SupportLog log { folder.getChildFile ("orbitick-upgrade.log") };
};
