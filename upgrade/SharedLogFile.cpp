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
 #include <unistd.h>
#endif

class SharedLogFile::CrossProcessLock
{
public:
    explicit CrossProcessLock (const juce::File& logFile)
    {
       #if JUCE_WINDOWS
        // One name per log file: the mutex lives in the user's session.
        const auto name = "Local\\orbitick-upgrade-log-"
                        + juce::String::toHexString (logFile.getFullPathName().toLowerCase().hashCode64());
        mutex = CreateMutexW (nullptr, FALSE, name.toWideCharPointer());

        // A copy that ended while it held the lock leaves it abandoned, and so taken here.
        if (mutex != nullptr)
        {
            const auto waited = WaitForSingleObject (mutex, (DWORD) lockTimeoutMs);
            held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
       #else
        // The folder, not the file: the file itself is renamed by a roll-over.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) lockTimeoutMs;
        folder = ::open (logFile.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        while (folder >= 0 && ! held)
        {
            held = ::flock (folder, LOCK_EX | LOCK_NB) == 0;

            if (held || (errno != EWOULDBLOCK && errno != EINTR) || juce::Time::getMillisecondCounter() > deadline)
                break;

            juce::Thread::sleep (1);
        }
       #endif
    }

    ~CrossProcessLock()
    {
       #if JUCE_WINDOWS
        if (held)
            ReleaseMutex (mutex);

        if (mutex != nullptr)
            CloseHandle (mutex);
       #else
        if (folder >= 0)
            ::close (folder); // also lets go of the lock
       #endif
    }

private:
   #if JUCE_WINDOWS
    HANDLE mutex = nullptr;
   #else
    int folder = -1;
   #endif
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (CrossProcessLock)
};

SharedLogFile::SharedLogFile (juce::File fileToUse, juce::File olderFileToUse, juce::int64 maxBytesToUse)
    : file (std::move (fileToUse)),
      olderFile (std::move (olderFileToUse)),
      maxBytes (maxBytesToUse)
{
}

bool SharedLogFile::append (const char* bytes, size_t numBytes) const
{
    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;

    const CrossProcessLock lock (file);
    rollOverBefore (numBytes);

   #if JUCE_WINDOWS
    // FILE_APPEND_DATA alone: every write goes to the end of the file, whoever else
    // has it open. Shared so that another copy can write and roll it over meanwhile.
    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    DWORD written = 0;
    const auto ok = WriteFile (handle, bytes, (DWORD) numBytes, &written, nullptr) && written == numBytes;
    CloseHandle (handle);
    return ok;
   #else
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    const auto written = ::write (fd, bytes, numBytes);
    ::close (fd);
    return written == (ssize_t) numBytes;
   #endif
}

// One step that replaces the older file: should it fail (another program holding
// either file), the log grows on and the next line tries again; nothing is deleted.
void SharedLogFile::rollOverBefore (size_t numBytes) const
{
    const auto size = file.getSize();

    if (size == 0 || size + (juce::int64) numBytes <= maxBytes)
        return;

   #if JUCE_WINDOWS
    MoveFileExW (file.getFullPathName().toWideCharPointer(), olderFile.getFullPathName().toWideCharPointer(),
                 MOVEFILE_REPLACE_EXISTING);
   #else
    std::rename (file.getFullPathName().toRawUTF8(), olderFile.getFullPathName().toRawUTF8());
   #endif
}
