// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The list watcher against the real MIDI service of the machine the tests run on:
// JUCE's own device lists, read five times a second. Where there is no ALSA
// sequencer (as on the test machines) every reading fails inside ALSA, which would
// print a line to stderr each time; the program must print nothing, and tell the log
// once, in ALSA's words. Where there is a sequencer the readings succeed, and stderr
// stays silent as well. Linux only: elsewhere the MIDI service prints nothing.
#include "links/MidiDeviceListWatcher.h"
#include "links/MidiSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace
{
    // Whatever the process writes to file descriptor 2 while it lives lands in a
    // temporary file instead of the terminal.
    class StderrToFile
    {
    public:
        StderrToFile()
        {
            std::fflush (stderr);
            savedStderr = dup (2);
            const auto fd = fileno (capture);
            dup2 (fd, 2);
        }

        ~StderrToFile()
        {
            finish();
            std::fclose (capture);
        }

        juce::String finish()
        {
            if (savedStderr >= 0)
            {
                std::fflush (stderr);
                dup2 (savedStderr, 2);
                close (savedStderr);
                savedStderr = -1;
            }

            juce::MemoryBlock written;
            std::rewind (capture);
            char buffer[4096];

            for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), capture)) > 0;)
                written.append (buffer, n);

            return written.toString();
        }

    private:
        std::FILE* capture = std::tmpfile();
        int savedStderr = -1;
    };

    struct LinesLogger final : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            lines.add (message);
        }

        juce::StringArray getLines() const
        {
            const juce::ScopedLock sl (lock);
            return lines;
        }

    private:
        juce::CriticalSection lock;
        juce::StringArray lines;
    };
}

TEST (MidiDeviceListWatcher, PollsTheSystemsListsWithoutAWordOnStderr)
{
    // JUCE's own calls, counted.
    std::atomic<int> inputReadings { 0 }, outputReadings { 0 };
    auto calls = MidiSystem::juceCalls();
    calls.getAvailableInputs = [read = calls.getAvailableInputs, &inputReadings] { ++inputReadings; return read(); };
    calls.getAvailableOutputs = [read = calls.getAvailableOutputs, &outputReadings] { ++outputReadings; return read(); };
    MidiSystem::install (std::move (calls));

    const auto pumpUntilReadings = [&] (int count, int minimumMs) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (minimumMs);

        // A slow machine is given longer.
        for (int i = 0; i < 200 && outputReadings < count; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    };

    LinesLogger log;
    juce::String printed;
    {
        StderrToFile stderrCapture;
        auto watcher = MidiDeviceListWatcher::make ([] {});

        // The first readings before the log exists, as early at start-up; then about
        // a dozen with it.
        pumpUntilReadings (3, 500);
        juce::Logger::setCurrentLogger (&log);
        pumpUntilReadings (13, 2000);

        watcher.reset();
        printed = stderrCapture.finish();
    }

    MidiSystem::restoreJuce();
    juce::Logger::setCurrentLogger (nullptr);

    EXPECT_TRUE (printed.isEmpty()) << printed;
    EXPECT_GE (inputReadings.load(), 13) << "the watcher read the lists";
    EXPECT_GE (outputReadings.load(), 13);

    const auto lines = log.getLines();

    if (! juce::File ("/dev/snd/seq").exists())
    {
        // Every reading failed: one line, from the first with the log there.
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].startsWith ("The MIDI device lists could not be read: ALSA lib ")) << lines[0];
        EXPECT_TRUE (lines[0].contains ("/dev/snd/seq")) << lines[0];
    }
    else
    {
        EXPECT_LE (lines.size(), 1) << lines.joinIntoString ("\n");
    }
}
