// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

/** A log file that several copies of the program append to at once (a user may start
    two). Each line goes in with one write in append mode, so no copy overwrites
    another's; a lock that every copy takes for the length of one line keeps the size
    check, the roll-over and the write together, so two copies never roll the file over
    twice and lose the older file's history.

    Linux: the lock is an flock on the log's folder, the file is opened O_APPEND.
    Windows: the lock is a named mutex of the session, the file is opened for appending
    only, shared for reading, writing and renaming.
*/
class SharedLogFile
{
public:
    SharedLogFile (juce::File file, juce::File olderFile, juce::int64 maxBytes);

    /** Appends the bytes, first moving the file to the older file (replacing it) when
        they would take it past maxBytes. False when nothing could be written. A lock
        that another copy holds longer than a second is not waited for: the line then
        goes in without it, still whole.
    */
    bool append (const char* bytes, size_t numBytes) const;

    static constexpr int lockTimeoutMs = 1000;

private:
    class CrossProcessLock;

    void rollOverBefore (size_t numBytes) const;

    const juce::File file, olderFile;
    const juce::int64 maxBytes;
};
