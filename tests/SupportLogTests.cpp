// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TemporarySupportLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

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
