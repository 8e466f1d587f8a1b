// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The list watcher's own sequencer connection (Linux, JUCE 7.0.5), against the
// sequencer double this program links in place of libasound's.
#include "AlsaSequencerDouble.h"
#include "PumpUntil.h"
#include "links/MidiDeviceListWatcher.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
    // A descriptor of the test's own on JUCE's event loop, ready when poked.
    class ReadyDescriptor
    {
    public:
        explicit ReadyDescriptor (std::function<void()> onReady)
        {
            [[maybe_unused]] const auto made = ::pipe2 (fds, O_NONBLOCK | O_CLOEXEC);
            juce::LinuxEventLoop::registerFdCallback (
                fds[0], [this, onReady = std::move (onReady)] (int) {
                    char byte;

                    while (::read (fds[0], &byte, 1) == 1)
                        ++calls;

                    onReady();
                },
                POLLIN);
        }

        ~ReadyDescriptor()
        {
            juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
            ::close (fds[0]);
            ::close (fds[1]);
        }

        void poke() { [[maybe_unused]] auto n = ::write (fds[1], "x", 1); }
        int descriptor() const { return fds[0]; }

        int calls = 0;

    private:
        int fds[2] = { -1, -1 };
    };
}

TEST (MidiDeviceListWatcher, OwnsASequencerConnectionForItsLife)
{
    AlsaSequencerDouble sequencer;
    int changes = 0;
    {
        auto watcher = MidiDeviceListWatcher::make ([&] { ++changes; });
        ASSERT_EQ (sequencer.connectionsOpened(), 1) << "the watcher did not take the sequencer path";

        // An announcement with nothing offered before or after changes nothing.
        sequencer.announce();
        ReadyDescriptor after ([] {});
        after.poke();
        ASSERT_TRUE (pumpUntil ([&] { return after.calls > 0; }, 10000));
        EXPECT_EQ (changes, 0);
    }

    EXPECT_EQ (sequencer.connectionsClosed(), 1);
    EXPECT_EQ (sequencer.callsOnClosedConnections(), 0);
}

// JUCE's event loop polls every descriptor, copies the callbacks of all that are ready,
// and then calls the copies in the order of the descriptors' numbers. A callback of a
// lower descriptor that ends the watcher leaves the watcher's copied callback to be
// called all the same, after its connection is closed and the watcher is freed.
TEST (MidiDeviceListWatcher, ACallbackCopiedBeforeTheWatcherEndsDoesNotReachIt)
{
    const struct
    {
        const char* name;
        std::function<void (std::unique_ptr<MidiDeviceListWatcher>&)> end;
    } endings[] = {
        { "destroyed", [] (auto& w) { w.reset(); } },
        { "reset", [] (auto& w) { w->reset(); } },
        { "replaced by an empty one", [] (auto& w) { *w = MidiDeviceListWatcher(); } },
    };

    for (const auto& ending : endings)
    {
        SCOPED_TRACE (ending.name);
        AlsaSequencerDouble sequencer;
        int changesAfterEnd = 0;
        bool ended = false;
        std::unique_ptr<MidiDeviceListWatcher> watcher;

        // Made first, so its descriptor's number is below the watcher's: its callback
        // comes first.
        ReadyDescriptor first ([&] {
            ending.end (watcher);
            ended = true;
        });

        watcher = std::make_unique<MidiDeviceListWatcher> (MidiDeviceListWatcher::make ([&] {
            if (ended)
                ++changesAfterEnd;
        }));

        const auto watched = sequencer.openDescriptors();
        ASSERT_EQ (watched.size(), 1u) << "the watcher did not take the sequencer path";
        ASSERT_LT (first.descriptor(), watched[0]);

        // Both ready before the loop polls: one poll finds both.
        first.poke();
        sequencer.announce();
        ASSERT_TRUE (pumpUntil ([&] { return ended; }, 10000));

        // The announcement was still unread when the connection closed, so the
        // watcher's callback was among the copies of that one poll.
        EXPECT_EQ (sequencer.announcementsUnreadAtClose(), 1);
        EXPECT_EQ (sequencer.connectionsClosed(), 1);
        EXPECT_EQ (sequencer.callsOnClosedConnections(), 0) << "the ended watcher read its closed connection";
        EXPECT_EQ (changesAfterEnd, 0);
    }
}
