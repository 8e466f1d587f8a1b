// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** A log file that several copies of the program append to at once (a user may start
    two). Each line goes in with one write in append mode, so no copy overwrites
    another's; a lock that every copy takes for the length of one line keeps the size
    check, the roll-over and the write together, so two copies never roll the file over
    twice and lose the older file's history.

    The lock is on the log file itself, taken through the handle the line is written
    with: an flock on Linux, a LockFileEx of one byte far past any end of file on
    Windows (the lock there is mandatory for that range only, which nobody writes). Any
    copy that can open the file can take it, whoever started it: a copy run as
    administrator and one run normally share it, as they could not share a named
    object that the first one made. A copy that gets the lock of a file another copy
    has moved aside meanwhile lets it go and takes the new file's.

    The file stays within maxBytes (but for lines that copies without the lock write
    at the same instant):
    - A roll-over that fails (another program holds the file or the older file, or
      something else is in the older file's way) empties the file instead; its first
      line then says so. If even that fails, the line is lost.
    - A lock that another copy holds longer than lockTimeoutMs (one stopped by a
      debugger or a signal while it writes) is waited for once: that line, and every
      line after it until the lock is free again, goes in without it, still whole, and
      only while it fits, since a roll-over without the lock could roll over twice.
      Each wait that ran out is noted in the log in a line of its own.

    Linux: the file is opened O_APPEND. Windows: the file is opened for appending and
    reading only (reading is what LockFileEx needs), shared for reading, writing and
    renaming.
*/
class SharedLogFile
{
public:
    /** formatLine turns a message of this class's own into a line of the log. */
    SharedLogFile (juce::File file, juce::File olderFile, juce::int64 maxBytes,
                   std::function<juce::String (const juce::String&)> formatLine);
    ~SharedLogFile();

    /** Appends the bytes, first moving the file to the older file (replacing it) when
        they would take it past maxBytes. False when nothing could be written.
        Not thread-safe: one line at a time.
    */
    bool append (const char* bytes, size_t numBytes);

    static constexpr int lockTimeoutMs = 1000;

    /** The notes this class writes into the log. */
    static juce::String lockNotFreeNote();
    static juce::String emptiedNote (const juce::File& olderFile);

    /** The lock a copy takes for one line, held for as long as this object lives:
        what other copies meet when a copy stops while it writes.
    */
    class LockHolder
    {
    public:
        explicit LockHolder (const juce::File& file);
        ~LockHolder();
        bool isHeld() const noexcept { return held; }

    private:
        struct Handle;
        std::unique_ptr<Handle> handle;
        bool held = false;

        JUCE_DECLARE_NON_COPYABLE (LockHolder)
    };

private:
    struct Handle;

    bool appendHoldingTheLock (Handle&, const char* bytes, size_t numBytes);
    bool appendWithoutTheLock (Handle&, const char* bytes, size_t numBytes, bool waited);

    const juce::File file, olderFile;
    const juce::int64 maxBytes;
    const std::function<juce::String (const juce::String&)> formatLine;

    // Set when a wait for the lock ran out; the lock is then only tried, not waited
    // for, until it is got again.
    bool lockWaitRanOut = false;
};
