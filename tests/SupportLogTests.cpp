// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TemporarySupportLog.h"
#include "links/WindowsHeader.h"
#include "upgrade/SharedLogFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace
{
    const std::regex timestamped ("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2})  (.*)$");

    juce::String messageOf (const juce::String& line)
    {
        std::smatch match;
        const auto text = line.toStdString();
        return std::regex_match (text, match, timestamped) ? juce::String (match[2].str()) : juce::String ("(no timestamp) " + line);
    }

    // Earlier lines of a log, filling it to the given size.
    void fillTo (const juce::File& file, juce::int64 size, char mark)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        out.writeRepeatedByte ((juce::uint8) mark, (size_t) size - 1);
        out.writeByte ('\n');
    }

    juce::int64 bytesOfOneLine (const juce::String& message)
    {
        TemporarySupportLog scratch;
        scratch.log.logMessage (message);
        return scratch.log.getFile().getSize();
    }
}

TEST (SupportLog, EveryLineCarriesATimestampAndOneEntryIsOneLine)
{
    TemporarySupportLog log;
    const auto before = juce::Time::getCurrentTime();

    SupportLog::write ("Upgrade started");
    SupportLog::write ("Device check: No Orbitick found, please check your USB connection.\nThe device should show \"UPG\", and have a green light.");

    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    EXPECT_EQ (messageOf (lines[0]), "Upgrade started");
    EXPECT_EQ (messageOf (lines[1]),
               "Device check: No Orbitick found, please check your USB connection.\\nThe device should show \"UPG\", and have a green light.");

    const auto stamp = juce::Time::fromISO8601 (lines[0].upToFirstOccurrenceOf ("  ", false, false));
    EXPECT_GE (stamp.toMilliseconds(), before.toMilliseconds() - 1) << lines[0];
}

TEST (SupportLog, NothingIsWrittenWhenNoLogIsInstalled)
{
    // Tests and benchmarks run without one: JUCE would print the line to stderr.
    ASSERT_EQ (juce::Logger::getCurrentLogger(), nullptr);
    testing::internal::CaptureStderr();
    SupportLog::write ("Upgrade started");
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
}

TEST (SupportLog, FirstLineNamesTheVersionsAndTheSystem)
{
    EXPECT_EQ (SupportLog::describeStart ("1.0.0"),
               "orbitick-upgrade 1.0.0 started on " + juce::SystemStats::getOperatingSystemName() + ", libusb 1.0.27.11882");
}

TEST (SupportLog, MakesItsFolderAndAppends)
{
    TemporarySupportLog outer;
    const auto file = outer.folder.getChildFile ("state/orbitick-upgrade/orbitick-upgrade.log");
    {
        SupportLog log (file);
        log.logMessage ("first start");
    }
    SupportLog log (file);
    log.logMessage ("second start");

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (messageOf (lines[0]), "first start");
    EXPECT_EQ (messageOf (lines[1]), "second start");
}

#if JUCE_WINDOWS
TEST (SupportLog, LivesInTheUsersApplicationDataFolder)
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    EXPECT_EQ (SupportLog::getDefaultFile(), appData.getChildFile ("orbitick-upgrade\\orbitick-upgrade.log"));
    EXPECT_EQ (SupportLog().getFile(), SupportLog::getDefaultFile());
}
#else
TEST (SupportLog, LivesInTheXdgStateFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto inHome = home.getChildFile (".local/state/orbitick-upgrade/orbitick-upgrade.log");
    const auto* saved = std::getenv ("XDG_STATE_HOME");
    const std::optional<std::string> previous = saved != nullptr ? std::optional<std::string> (saved) : std::nullopt;

    const struct
    {
        const char* value;
        juce::File expected;
    } cases[] = {
        { "/var/tmp/state", juce::File ("/var/tmp/state/orbitick-upgrade/orbitick-upgrade.log") },
        { "/var/tmp/state/", juce::File ("/var/tmp/state/orbitick-upgrade/orbitick-upgrade.log") },
        { nullptr, inHome },          // unset
        { "", inHome },               // empty counts as unset
        { "relative/state", inHome }, // so does a relative path
        { "~/state", inHome },        // even one that a shell would have expanded
    };

    for (const auto& c : cases)
    {
        if (c.value == nullptr)
            unsetenv ("XDG_STATE_HOME");
        else
            setenv ("XDG_STATE_HOME", c.value, 1);

        EXPECT_EQ (SupportLog::getDefaultFile().getFullPathName(), c.expected.getFullPathName()) << (c.value ? c.value : "(unset)");
        EXPECT_EQ (SupportLog().getFile(), c.expected);
    }

    if (previous)
        setenv ("XDG_STATE_HOME", previous->c_str(), 1);
    else
        unsetenv ("XDG_STATE_HOME");
}
#endif

TEST (SupportLog, RollsOverAtOneMegabyteKeepingOneOlderFile)
{
    const juce::String message ("Upgrade started");
    const auto lineBytes = bytesOfOneLine (message);
    TemporarySupportLog log;
    const auto& file = log.log.getFile();
    ASSERT_EQ (SupportLog::maxFileBytes, 1048576);

    // A line that just fits stays in the file, which now holds exactly 1 MB.
    fillTo (file, SupportLog::maxFileBytes - lineBytes, 'a');
    SupportLog::write (message);
    EXPECT_EQ (file.getSize(), SupportLog::maxFileBytes);
    EXPECT_FALSE (log.log.getOlderFile().exists());

    // The next one starts a new file; the full one is kept beside it.
    const auto firstFile = file.loadFileAsString();
    SupportLog::write (message);
    EXPECT_EQ (log.log.getOlderFile(), log.folder.getChildFile ("orbitick-upgrade.old.log"));
    EXPECT_EQ (log.log.getOlderFile().loadFileAsString(), firstFile);
    ASSERT_EQ (log.lines().size(), 1);
    EXPECT_EQ (messageOf (log.lines()[0]), message);

    // Full again: the older file is replaced, and only one is kept.
    fillTo (file, SupportLog::maxFileBytes, 'b');
    SupportLog::write (message);
    EXPECT_EQ (log.log.getOlderFile().loadFileAsString(), juce::String::repeatedString ("b", (int) SupportLog::maxFileBytes - 1) + "\n");
    EXPECT_EQ (log.lines().size(), 1);
    EXPECT_EQ (log.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST (SupportLog, AFewMegabytesOfLinesLeaveTwoBoundedFilesWithTheLatestLines)
{
    TemporarySupportLog log;
    const auto filler = juce::String::repeatedString ("x", 1000);
    const int count = 3000;

    for (int i = 0; i < count; ++i)
        SupportLog::write ("line " + juce::String (i) + " " + filler);

    EXPECT_LE (log.log.getFile().getSize(), SupportLog::maxFileBytes);
    EXPECT_LE (log.log.getOlderFile().getSize(), SupportLog::maxFileBytes);
    EXPECT_GT (log.log.getOlderFile().getSize(), SupportLog::maxFileBytes - 1100) << "rolled only when full";
    EXPECT_EQ (log.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);

    // The older file ends where the current one begins, and the current one ends with the last line.
    juce::StringArray older, current;
    older.addLines (log.log.getOlderFile().loadFileAsString().trimEnd());
    current.addLines (log.log.getFile().loadFileAsString().trimEnd());
    const auto numberOf = [] (const juce::String& line) { return messageOf (line).fromFirstOccurrenceOf ("line ", false, false).getIntValue(); };
    EXPECT_EQ (numberOf (older[older.size() - 1]) + 1, numberOf (current[0]));
    EXPECT_EQ (numberOf (current[current.size() - 1]), count - 1);
}

TEST (SupportLog, TwoThreadsWritingLeaveWholeLines)
{
    TemporarySupportLog log;
    const int perThread = 400;
    const auto writeLines = [] (const char* who) {
        for (int i = 0; i < perThread; ++i)
            SupportLog::write (juce::String (who) + " " + juce::String (i));
    };

    std::thread worker (writeLines, "worker");
    writeLines ("message");
    worker.join();

    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 2 * perThread);
    std::set<juce::String> seen;
    juce::String previousStamp;

    for (auto& line : lines)
    {
        seen.insert (messageOf (line));

        // In the order they were written: the time is taken under the log's lock.
        const auto stamp = line.upToFirstOccurrenceOf ("  ", false, false);
        EXPECT_GE (stamp.compare (previousStamp), 0) << line;
        previousStamp = stamp;
    }

    for (int i = 0; i < perThread; ++i)
    {
        EXPECT_EQ (seen.count ("worker " + juce::String (i)), 1u) << i;
        EXPECT_EQ (seen.count ("message " + juce::String (i)), 1u) << i;
    }
}

//==============================================================================
// Two copies of the program on one log. A copy is this test program started again to
// run only the writer below, which takes its orders from the environment.
namespace
{
    const char* const writerFile = "ORBITICK_TEST_LOG_FILE";
    const char* const writerName = "ORBITICK_TEST_LOG_WRITER";
    const int linesPerCopy = 1500;
    const juce::String filler = juce::String::repeatedString ("-", 60);

    void setEnvironment (const char* name, const juce::String& value)
    {
       #if JUCE_WINDOWS
        _putenv_s (name, value.toRawUTF8());
       #else
        setenv (name, value.toRawUTF8(), 1);
       #endif
    }

    std::unique_ptr<juce::ChildProcess> startCopy (const juce::File& file, const juce::String& name)
    {
        setEnvironment (writerFile, file.getFullPathName());
        setEnvironment (writerName, name);
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        auto copy = std::make_unique<juce::ChildProcess>();

        if (! copy->start (juce::StringArray { self, "--gtest_also_run_disabled_tests",
                                               "--gtest_filter=SupportLogCopy.DISABLED_WritesItsLines" }))
            return {};

        return copy;
    }
}

TEST (SupportLogCopy, DISABLED_WritesItsLines)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (writerFile, {});
    const auto name = juce::SystemStats::getEnvironmentVariable (writerName, {});
    ASSERT_TRUE (path.isNotEmpty() && name.isNotEmpty());
    SupportLog log ((juce::File (path)));

    for (int i = 0; i < linesPerCopy; ++i)
        log.logMessage (name + " " + juce::String (i) + " " + filler);
}

TEST (SupportLog, TwoCopiesWritingOneFileLoseNoLineAcrossARollOver)
{
    TemporarySupportLog scratch;
    const SupportLog shared (scratch.folder.getChildFile ("shared/orbitick-upgrade.log"));
    const auto& file = shared.getFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    // The history before: the copies' lines take the file past 1 MB once.
    const auto history = SupportLog::maxFileBytes - 100 * 1024;
    fillTo (file, history, 'h');

    auto first = startCopy (file, "first");
    auto second = startCopy (file, "second");
    ASSERT_TRUE (first != nullptr && second != nullptr);

    for (auto* copy : { first.get(), second.get() })
    {
        const auto output = copy->readAllProcessOutput();
        EXPECT_TRUE (copy->waitForProcessToFinish (120000));
        EXPECT_EQ (copy->getExitCode(), 0u) << output;
    }

    // The history is all in the older file, and after it every line of both copies,
    // each whole and each once.
    const auto older = shared.getOlderFile().loadFileAsString();
    ASSERT_TRUE (older.startsWith (juce::String::repeatedString ("h", (int) history - 1) + "\n"));

    juce::StringArray lines;
    lines.addLines (older.substring ((int) history) + file.loadFileAsString());
    lines.removeEmptyStrings (false);
    std::set<juce::String> seen;

    for (auto& line : lines)
    {
        const auto message = messageOf (line);
        EXPECT_TRUE (message.endsWith (" " + filler)) << line;
        EXPECT_TRUE (seen.insert (message).second) << "twice: " << line;
    }

    EXPECT_EQ (seen.size(), 2u * linesPerCopy);

    for (int i = 0; i < linesPerCopy; ++i)
        for (const auto* name : { "first ", "second " })
            EXPECT_EQ (seen.count (name + juce::String (i) + " " + filler), 1u) << name << i;
}

// Where a log cannot be written: its lines are lost, nothing else happens.
struct UnwritableLocation
{
    const char* name;
    std::function<juce::File (const juce::File& folder)> make;
};

class SupportLogUnwritable : public ::testing::TestWithParam<UnwritableLocation>
{};

TEST_P (SupportLogUnwritable, LosesItsLinesQuietly)
{
    TemporarySupportLog outer;
    const auto target = GetParam().make (outer.folder);
    SupportLog log (target);

    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        log.logMessage ("Upgrade started");
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    EXPECT_FALSE (log.getOlderFile().exists());
    EXPECT_EQ (outer.folder.getChildFile ("blocker").loadFileAsString(), "a regular file");
}

std::vector<UnwritableLocation> unwritableLocations()
{
    std::vector<UnwritableLocation> cases {
        // A regular file where the folder should be: no permission bit is needed to
        // stop this one, so it holds when the tests run as root too.
        { "FolderIsARegularFile", [] (const juce::File& folder) {
             folder.getChildFile ("blocker").replaceWithText ("a regular file");
             return folder.getChildFile ("blocker/orbitick-upgrade.log");
         } },
        { "FolderBelowARegularFile", [] (const juce::File& folder) {
             folder.getChildFile ("blocker").replaceWithText ("a regular file");
             return folder.getChildFile ("blocker/state/orbitick-upgrade/orbitick-upgrade.log");
         } },
    };

   #if JUCE_LINUX
    // A full disk: every write fails with ENOSPC.
    cases.push_back ({ "DiskFull", [] (const juce::File& folder) {
                          folder.getChildFile ("blocker").replaceWithText ("a regular file");
                          return juce::File ("/dev/full");
                      } });
   #endif

    return cases;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Locations, SupportLogUnwritable, ::testing::ValuesIn (unwritableLocations()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
// clang-format on

//==============================================================================
// A log that cannot be rolled over: something holds the file or the older file, or
// stands where the older file goes. The file stays within its bound, and says why it
// starts again.
namespace
{
    struct HeldFile
    {
        virtual ~HeldFile() = default;
    };

    struct RollOverBlocker
    {
        const char* name;
        std::function<std::unique_ptr<HeldFile> (const SupportLog& log)> block;
    };

   #if JUCE_WINDOWS
    // Another program with the file open, not letting it be renamed or deleted.
    struct OpenWithoutSharingDelete final : public HeldFile
    {
        explicit OpenWithoutSharingDelete (const juce::File& f)
            : handle (CreateFileW (f.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
        {
        }

        ~OpenWithoutSharingDelete() override { CloseHandle (handle); }

        HANDLE handle;
    };
   #else
    struct WritableAgain final : public HeldFile
    {
        explicit WritableAgain (juce::File f) : folder (std::move (f)) {}
        ~WritableAgain() override { folder.setReadOnly (false); }
        juce::File folder;
    };
   #endif

    std::vector<RollOverBlocker> rollOverBlockers()
    {
        std::vector<RollOverBlocker> cases {
            { "DirectoryWhereTheOlderFileGoes", [] (const SupportLog& log) {
                 log.getOlderFile().createDirectory();
                 log.getOlderFile().getChildFile ("kept").replaceWithText ("a file in a folder");
                 return std::make_unique<HeldFile>();
             } },
        };

       #if JUCE_WINDOWS
        cases.push_back ({ "OlderFileHeldByAnotherProgram", [] (const SupportLog& log) -> std::unique_ptr<HeldFile> {
                              log.getOlderFile().replaceWithText ("older lines\n");
                              return std::make_unique<OpenWithoutSharingDelete> (log.getOlderFile());
                          } });
        cases.push_back ({ "FileHeldByAnotherProgram", [] (const SupportLog& log) -> std::unique_ptr<HeldFile> {
                              return std::make_unique<OpenWithoutSharingDelete> (log.getFile());
                          } });
       #else
        // Root renames in a read-only folder all the same.
        if (::geteuid() != 0)
            cases.push_back ({ "ReadOnlyFolder", [] (const SupportLog& log) -> std::unique_ptr<HeldFile> {
                                  const auto folder = log.getFile().getParentDirectory();
                                  folder.setReadOnly (true);
                                  return std::make_unique<WritableAgain> (folder);
                              } });
       #endif

        return cases;
    }
}

class SupportLogRollOverBlocked : public ::testing::TestWithParam<RollOverBlocker>
{};

TEST_P (SupportLogRollOverBlocked, EmptiesTheFileRatherThanGrowOn)
{
    TemporarySupportLog log;
    const auto& file = log.log.getFile();
    fillTo (file, SupportLog::maxFileBytes - 500, 'a');
    const auto padding = juce::String::repeatedString ("x", 1000);
    const int count = 1700;
    juce::int64 largest = 0;
    juce::String olderBefore;
    {
        const auto blocker = GetParam().block (log.log);
        olderBefore = log.log.getOlderFile().isDirectory() ? juce::String() : log.log.getOlderFile().loadFileAsString();

        for (int i = 0; i < count; ++i)
        {
            SupportLog::write ("line " + juce::String (i) + " " + padding);
            largest = juce::jmax (largest, file.getSize());
        }
    }

    EXPECT_LE (largest, SupportLog::maxFileBytes);

    // The file starts with the note, then the latest lines, each once, up to the last.
    const auto messages = log.messages();
    ASSERT_GE (messages.size(), 2) << messages.joinIntoString ("\n");
    EXPECT_EQ (messages[0], TemporarySupportLog::withoutDurations (SharedLogFile::emptiedNote (log.log.getOlderFile())));
    const auto first = messages[1].fromFirstOccurrenceOf ("line ", false, false).getIntValue();

    for (int i = 1; i < messages.size(); ++i)
        ASSERT_EQ (messages[i], "line " + juce::String (first + i - 1) + " " + padding) << i;

    EXPECT_EQ (first + messages.size() - 2, count - 1);
    EXPECT_GT (file.getSize(), SupportLog::maxFileBytes / 2) << "emptied only when full";

    // What stood in the way is as it was.
    if (log.log.getOlderFile().isDirectory())
        EXPECT_EQ (log.log.getOlderFile().getChildFile ("kept").loadFileAsString(), "a file in a folder");
    else
        EXPECT_EQ (log.log.getOlderFile().loadFileAsString(), olderBefore);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Blockers, SupportLogRollOverBlocked, ::testing::ValuesIn (rollOverBlockers()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
// clang-format on

// A copy stopped while it holds the lock (a debugger, SIGSTOP) never lets go of it.
// The others wait for it once, say so, and write on without it; once it is free, the
// next line takes it again, and a copy stopped later is waited for once again.
TEST (SupportLog, ACopyStoppedHoldingTheLockIsWaitedForOncePerStop)
{
    TemporarySupportLog log;
    const auto note = TemporarySupportLog::withoutDurations (SharedLogFile::lockNotFreeNote());
    juce::StringArray expected;

    const auto write = [&] (const juce::String& message) {
        SupportLog::write (message);
        expected.add (message);
    };

    write ("before");

    for (const auto* stop : { "first stop", "second stop" })
    {
        {
            const SharedLogFile::LockHolder stoppedCopy (log.log.getFile());
            ASSERT_TRUE (stoppedCopy.isHeld());
            expected.add (note);

            for (int i = 0; i < 4; ++i)
                write (juce::String (stop) + " " + juce::String (i));
        }

        write ("after the " + juce::String (stop));
    }

    EXPECT_EQ (log.messages(), expected);
}

// Without the lock, the file is not rolled over (a copy that holds it may be rolling it
// over too): lines go in while they fit, and the next line with the lock rolls it over.
TEST (SupportLog, WithoutTheLockAFullLogIsNeitherRolledOverNorGrown)
{
    TemporarySupportLog log;
    const auto& file = log.log.getFile();
    const auto padding = juce::String::repeatedString ("x", 1000);
    fillTo (file, SupportLog::maxFileBytes - 5000, 'a');
    {
        const SharedLogFile::LockHolder stoppedCopy (file);
        ASSERT_TRUE (stoppedCopy.isHeld());

        for (int i = 0; i < 10; ++i)
            SupportLog::write ("line " + juce::String (i) + " " + padding);

        EXPECT_LE (file.getSize(), SupportLog::maxFileBytes);
        EXPECT_FALSE (log.log.getOlderFile().exists());
    }

    SupportLog::write ("after " + padding);
    EXPECT_TRUE (log.log.getOlderFile().exists());
    EXPECT_EQ (log.messages(), juce::StringArray { "after " + padding });
}
