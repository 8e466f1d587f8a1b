// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/SupportLog.h"

#include "ProductInfo.h"
#include "links/SupportLogLine.h"
#include "links/USBBulkComm.h"
#include "upgrade/SharedLogFile.h"

namespace
{
   #if ! JUCE_WINDOWS
    // XDG's rule: a value that is not an absolute path is to be ignored ("~" is not
    // expanded there, so it does not count as absolute as it would for juce::File).
    juce::File xdgStateHome()
    {
        const auto value = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});

        if (value.startsWithChar ('/'))
            return juce::File (value);

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
    }
   #endif
}

SupportLog::SupportLog()
    : SupportLog (getDefaultFile())
{
}

SupportLog::SupportLog (juce::File fileToUse)
    : file (std::move (fileToUse)),
      shared (std::make_unique<SharedLogFile> (file, getOlderFile(), maxFileBytes, lineOf))
{
}

SupportLog::~SupportLog() = default;

juce::File SupportLog::getDefaultFile()
{
   #if JUCE_WINDOWS
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #else
    const auto base = xdgStateHome();
   #endif

    const juce::String name (ProductInfo::programName);
    return base.getChildFile (name).getChildFile (name + ".log");
}

juce::File SupportLog::getOlderFile() const
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + ".old" + file.getFileExtension());
}

void SupportLog::write (const juce::String& message)
{
    writeSupportLogLine (message);
}

juce::String SupportLog::describeStart (const juce::String& programVersion)
{
    return juce::String (ProductInfo::programName) + " " + programVersion + " started on "
         + juce::SystemStats::getOperatingSystemName() + ", libusb " + USBBulkComm::getLibusbVersion();
}

void SupportLog::logMessage (const juce::String& message)
{
    // One line per entry, whatever the message holds: texts shown on two lines keep
    // their breaks as "\n", as they are written in the code.
    const auto text = message.replace ("\r\n", "\\n").replace ("\n", "\\n").replace ("\r", "\\n");

    // The time is taken under the lock too: its UTC offset comes from the C library's
    // tzset(), which two threads must not run at once; and the lines stay in order.
    const juce::ScopedLock sl (lock);
    const auto line = lineOf (text);

    // Each line opens the file anew, so a log that was moved or deleted meanwhile
    // starts again.
    shared->append (line.toRawUTF8(), line.getNumBytesAsUTF8());
}

// Called under the lock only (the shared file's notes too).
juce::String SupportLog::lineOf (const juce::String& message)
{
    return juce::Time::getCurrentTime().toISO8601 (true) + "  " + message + "\n";
}
