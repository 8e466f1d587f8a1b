// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class SharedLogFile;

/** The file support staff ask a user for: every device check and every upgrade run
    append to it, each line with its timestamp. It lives where the platform keeps such
    files, in a folder named for the utility:
      Linux:   $XDG_STATE_HOME (default ~/.local/state)/orbitick-upgrade/orbitick-upgrade.log
      Windows: %APPDATA%\orbitick-upgrade\orbitick-upgrade.log
    A line that would take the file past 1 MB first moves it to orbitick-upgrade.old.log
    beside it (replacing the one there) and starts a new file: one older file is kept.
    A file that cannot be moved (another program holds it) is emptied instead, with a
    line that says so: the file never passes 1 MB.

    A file that cannot be written loses its lines and nothing else: no exception, no
    message, no retry. Thread-safe: the message thread and the upgrade's worker both
    write; and two copies of the program may write the same file at once, each line
    whole and none lost, across a roll-over too (SharedLogFile).

    The application installs it with juce::Logger::setCurrentLogger for its whole life.
    The links and the upgrade write through write(), which stays silent when no log is
    installed (tests, benchmarks), since JUCE's writeToLog would print to stderr.
*/
class SupportLog : public juce::Logger
{
public:
    static constexpr juce::int64 maxFileBytes = 1024 * 1024;

    /** The log in its usual place for this user. */
    SupportLog();

    /** The log in the given file, its older file beside it. */
    explicit SupportLog (juce::File fileToUse);

    ~SupportLog() override;

    void logMessage (const juce::String& message) override;

    const juce::File& getFile() const noexcept { return file; }
    juce::File getOlderFile() const;

    /** Where the log goes for this user on this platform. */
    static juce::File getDefaultFile();

    /** Writes a line to the installed logger, if there is one. */
    static void write (const juce::String& message);

    /** The first line of every start: the program's version, the operating system and
        libusb's version.
    */
    static juce::String describeStart (const juce::String& programVersion);

private:
    static juce::String lineOf (const juce::String& message);

    const juce::File file;
    juce::CriticalSection lock;
    std::unique_ptr<SharedLogFile> shared; // under the lock

    JUCE_DECLARE_NON_COPYABLE (SupportLog)
};
