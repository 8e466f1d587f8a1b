// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <vector>

/** The kernel's ALSA sequencer (/dev/snd/seq) while it lives, for the one test program
    that links AlsaSequencerDouble.cpp: that file defines the sequencer calls the MIDI
    list watcher makes (and access(), for the node), so that they resolve to it
    instead of to libasound, JUCE's included. This machine has no sequencer; without
    one the watcher never opens a connection.

    A connection is a pipe: its read end is the descriptor a program polls, and each
    announcement puts one event on it, which snd_seq_event_input takes off again;
    with nothing there it answers -EAGAIN, as a connection opened SND_SEQ_NONBLOCK
    does. No other program offers a port. snd_seq_close closes the descriptor, and the
    handle is gone: the real library frees it, so any later call with it would read
    freed memory. Here such a call is answered with -EBADFD and counted, so a test
    can assert what the sequencer saw.
*/
class AlsaSequencerDouble
{
public:
    AlsaSequencerDouble();
    ~AlsaSequencerDouble();

    /** Puts an announcement (a port started) on every open connection. */
    void announce();

    /** The descriptors of the open connections, as poll sees them. */
    std::vector<int> openDescriptors() const;

    int connectionsOpened() const;
    int connectionsClosed() const;

    /** Calls made with a handle after it was closed. */
    int callsOnClosedConnections() const;

    /** Announcements still unread on connections when they were closed. */
    int announcementsUnreadAtClose() const;

    struct Connection;

private:
    std::vector<Connection*> connections;
    int closedCalls = 0, unreadAtClose = 0;

    friend struct SequencerDoubleAccess;
};
