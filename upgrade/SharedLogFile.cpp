// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/SharedLogFile.h"

#if JUCE_WINDOWS
 #include "links/WindowsHeader.h"
#else
 #include <cerrno>
 #include <cstdio>

 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <string>

namespace
{
    enum class Lock
    {
        held,
        busy,
        // The file system keeps no locks: there is nothing to wait for, and the line
        // goes in as if the lock were held, as it would with one copy.
        unsupported
    };
}

// The log opened for one line.
struct SharedLogFile::Handle
{
    explicit Handle (const juce::File& fileToOpen)
    {
       #if JUCE_WINDOWS
        // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the
        // file, whoever else has it open. Shared so that another copy can write and roll
        // it over meanwhile.
        handle = CreateFileW (fileToOpen.getFullPathName().toWideCharPointer(),
                              FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
       #else
        fd = ::open (fileToOpen.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
       #endif
    }

    ~Handle()
    {
       #if JUCE_WINDOWS
        if (held)
        {
            auto overlapped = lockedByte();
            UnlockFileEx (handle, 0, 1, 0, &overlapped);
        }

        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle (handle);
       #else
        if (fd >= 0)
            ::close (fd); // also lets go of the lock
       #endif
    }

    bool isOpen() const
    {
       #if JUCE_WINDOWS
        return handle != INVALID_HANDLE_VALUE;
       #else
        return fd >= 0;
       #endif
    }

    Lock tryLock()
    {
       #if JUCE_WINDOWS
        auto overlapped = lockedByte();

        if (LockFileEx (handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped))
        {
            held = true;
            return Lock::held;
        }

        const auto error = GetLastError();
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Lock::busy : Lock::unsupported;
       #else
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return Lock::held;

        return errno == EWOULDBLOCK || errno == EINTR ? Lock::busy : Lock::unsupported;
       #endif
    }

    Lock lock (juce::uint32 deadline)
    {
        for (;;)
        {
            const auto result = tryLock();

            if (result != Lock::busy || juce::Time::getMillisecondCounter() >= deadline)
                return result;

            juce::Thread::sleep (1);
        }
    }

    // False when the path now names another file: a copy that held the lock before
    // moved this one aside.
    bool isStillAt (const juce::File& path) const
    {
       #if JUCE_WINDOWS
        const auto there = CreateFileW (path.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);

        if (there == INVALID_HANDLE_VALUE)
            return false;

        BY_HANDLE_FILE_INFORMATION mine {}, theirs {};
        const auto same = GetFileInformationByHandle (handle, &mine) && GetFileInformationByHandle (there, &theirs)
                       && mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber
                       && mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
        CloseHandle (there);
        return same;
       #else
        struct stat mine = {};
        struct stat theirs = {};
        return ::fstat (fd, &mine) == 0 && ::stat (path.getFullPathName().toRawUTF8(), &theirs) == 0
            && mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
       #endif
    }

    juce::int64 size() const
    {
       #if JUCE_WINDOWS
        LARGE_INTEGER result {};
        return GetFileSizeEx (handle, &result) ? (juce::int64) result.QuadPart : 0;
       #else
        struct stat status = {};
        return ::fstat (fd, &status) == 0 ? (juce::int64) status.st_size : 0;
       #endif
    }

    bool write (const char* bytes, size_t numBytes)
    {
       #if JUCE_WINDOWS
        DWORD written = 0;
        return WriteFile (handle, bytes, (DWORD) numBytes, &written, nullptr) && written == numBytes;
       #else
        return ::write (fd, bytes, numBytes) == (ssize_t) numBytes;
       #endif
    }

    // Empties the file at the path, which is this handle's (it holds the lock).
    bool empty (const juce::File& path)
    {
       #if JUCE_WINDOWS
        // This handle may only append: another one, for writing, cuts the file.
        const auto writer = CreateFileW (path.getFullPathName().toWideCharPointer(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);

        if (writer == INVALID_HANDLE_VALUE)
            return false;

        const auto ok = SetEndOfFile (writer);
        CloseHandle (writer);
        return ok && size() == 0;
       #else
        juce::ignoreUnused (path);
        return ::ftruncate (fd, 0) == 0;
       #endif
    }

private:
   #if JUCE_WINDOWS
    // A byte no file reaches: locking it keeps no one from reading or writing the log.
    static OVERLAPPED lockedByte()
    {
        OVERLAPPED overlapped {};
        overlapped.Offset = 0;
        overlapped.OffsetHigh = 0x40000000;
        return overlapped;
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    bool held = false;
   #else
    int fd = -1;
   #endif
};

//==============================================================================
struct SharedLogFile::LockHolder::Handle : SharedLogFile::Handle
{
    using SharedLogFile::Handle::Handle;
};

SharedLogFile::LockHolder::LockHolder (const juce::File& file)
    : handle (std::make_unique<Handle> (file))
{
    held = handle->isOpen() && handle->tryLock() == Lock::held;
}

SharedLogFile::LockHolder::~LockHolder() = default;

//==============================================================================
SharedLogFile::SharedLogFile (juce::File fileToUse, juce::File olderFileToUse, juce::int64 maxBytesToUse,
                              std::function<juce::String (const juce::String&)> formatLineToUse)
    : file (std::move (fileToUse)),
      olderFile (std::move (olderFileToUse)),
      maxBytes (maxBytesToUse),
      formatLine (std::move (formatLineToUse))
{
}

SharedLogFile::~SharedLogFile() = default;

juce::String SharedLogFile::lockNotFreeNote()
{
    return "The log's lock was held by another copy of the program for over " + juce::String (lockTimeoutMs)
         + " ms: lines go in without it, and without a roll-over, until it is free";
}

juce::String SharedLogFile::emptiedNote (const juce::File& older)
{
    return "The log could not be moved to " + older.getFileName()
         + " (another program may hold one of them): it was emptied and starts again here";
}

bool SharedLogFile::append (const char* bytes, size_t numBytes)
{
    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) (lockWaitRanOut ? 0 : lockTimeoutMs);

    // A file moved aside while this copy waited for its lock is let go, and the new
    // one taken; a few times at most, should copies keep rolling it over.
    for (int attempt = 0;; ++attempt)
    {
        Handle log (file);

        if (! log.isOpen())
            return false;

        const auto lock = log.lock (deadline);

        if (lock == Lock::busy)
        {
            const auto waited = ! lockWaitRanOut;
            lockWaitRanOut = true;
            return appendWithoutTheLock (log, bytes, numBytes, waited);
        }

        if (lock == Lock::held && ! log.isStillAt (file) && attempt < 3)
            continue;

        lockWaitRanOut = false;
        return appendHoldingTheLock (log, bytes, numBytes);
    }
}

bool SharedLogFile::appendHoldingTheLock (Handle& log, const char* bytes, size_t numBytes)
{
    const auto size = log.size();

    if (size == 0 || size + (juce::int64) numBytes <= maxBytes)
        return log.write (bytes, numBytes);

   #if JUCE_WINDOWS
    const auto moved = MoveFileExW (file.getFullPathName().toWideCharPointer(),
                                    olderFile.getFullPathName().toWideCharPointer(), MOVEFILE_REPLACE_EXISTING)
                    != 0;
   #else
    const auto moved = std::rename (file.getFullPathName().toRawUTF8(), olderFile.getFullPathName().toRawUTF8()) == 0;
   #endif

    if (moved)
    {
        // This handle now has the older file. The line starts a new one; a copy that
        // waits for the old one's lock finds it moved, and comes to the new one.
        Handle fresh (file);
        return fresh.isOpen() && fresh.write (bytes, numBytes);
    }

    // Rather than grow on: the latest lines are the ones support staff need.
    if (! log.empty (file))
        return false;

    const auto note = formatLine (emptiedNote (olderFile));
    const auto text = std::string (note.toRawUTF8(), note.getNumBytesAsUTF8()) + std::string (bytes, numBytes);
    return log.write (text.data(), text.size());
}

bool SharedLogFile::appendWithoutTheLock (Handle& log, const char* bytes, size_t numBytes, bool waited)
{
    std::string text;

    if (waited)
    {
        const auto note = formatLine (lockNotFreeNote());
        text.assign (note.toRawUTF8(), note.getNumBytesAsUTF8());
    }

    text.append (bytes, numBytes);

    if (log.size() + (juce::int64) text.size() > maxBytes)
        return false;

    return log.write (text.data(), text.size());
}
