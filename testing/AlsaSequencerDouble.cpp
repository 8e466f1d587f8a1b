// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "AlsaSequencerDouble.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// A connection stands for one sequencer handle: the handle is this object's address cast to
// snd_seq_t*, and the pipe's read end is the descriptor a program polls.
struct AlsaSequencerDouble::Connection
{
    int readFd = -1, writeFd = -1;
    // Cleared by close instead of freeing the object, so find can still match a closed handle and
    // count the call made with it.
    bool open = true;
};

namespace
{
    // The double the replaced calls work on; while it is null, access goes to the real check and
    // snd_seq_open answers -ENOENT, as on a machine without a sequencer.
    AlsaSequencerDouble* inForce = nullptr;
}

// A friend of AlsaSequencerDouble, so the C functions below reach its private connection list and
// counters through these static helpers.
struct SequencerDoubleAccess
{
    // The connection behind a handle, null when it is not an open one (and counted).
    static AlsaSequencerDouble::Connection* find (snd_seq_t* handle)
    {
        if (inForce == nullptr)
            return nullptr;

        for (auto* c : inForce->connections)
            if (reinterpret_cast<snd_seq_t*> (c) == handle && c->open)
                return c;

        // Any miss counts, a handle that was never opened as well as a closed one, because a
        // closed connection keeps its address until the double goes.
        ++inForce->closedCalls;
        return nullptr;
    }

    static int open (snd_seq_t** handle)
    {
        if (inForce == nullptr)
            return -ENOENT;

        int fds[2];

        // Non-blocking, so a read of an empty pipe fails at once: snd_seq_event_input turns that
        // into -EAGAIN and close's drain loop ends; close-on-exec keeps the descriptors out of
        // child processes.
        if (::pipe2 (fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return -errno;

        // Kept until the double goes, so that a closed handle's address is not reused.
        auto* c = new AlsaSequencerDouble::Connection { fds[0], fds[1], true };
        inForce->connections.push_back (c);
        *handle = reinterpret_cast<snd_seq_t*> (c);
        return 0;
    }

    static void close (AlsaSequencerDouble::Connection& c)
    {
        char byte;

        // Each byte still in the pipe is an announcement the program never took; counting them
        // lets a test see a connection closed with events pending.
        while (::read (c.readFd, &byte, 1) == 1)
            ++inForce->unreadAtClose;

        ::close (c.readFd);
        ::close (c.writeFd);
        c.open = false;
    }
};

//==============================================================================
AlsaSequencerDouble::AlsaSequencerDouble()
{
    // Constructing a double puts it in force; the destructor takes it out again by nulling the
    // pointer.
    inForce = this;
}

AlsaSequencerDouble::~AlsaSequencerDouble()
{
    // Open connections are closed first, so their unread announcements are counted before the
    // objects are deleted.
    for (auto* c : connections)
    {
        if (c->open)
            SequencerDoubleAccess::close (*c);

        delete c;
    }

    inForce = nullptr;
}

void AlsaSequencerDouble::announce()
{
    // One byte per open connection per call, so each announce gives each open connection exactly
    // one more event to read.
    for (auto* c : connections)
        if (c->open && ::write (c->writeFd, "a", 1) != 1)
            ++unreadAtClose; // never: the pipe has room
}

std::vector<int> AlsaSequencerDouble::openDescriptors() const
{
    std::vector<int> result;

    for (auto* c : connections)
        if (c->open)
            result.push_back (c->readFd);

    return result;
}

int AlsaSequencerDouble::connectionsOpened() const
{
    // Every connection ever opened, closed ones included, since none is removed before the double
    // goes.
    return (int) connections.size();
}

int AlsaSequencerDouble::connectionsClosed() const
{
    return (int) std::count_if (connections.begin(), connections.end(), [] (auto* c) { return ! c->open; });
}

int AlsaSequencerDouble::callsOnClosedConnections() const
{
    return closedCalls;
}

int AlsaSequencerDouble::announcementsUnreadAtClose() const
{
    return unreadAtClose;
}

//==============================================================================
// The calls, with libasound's and libc's signatures.
extern "C"
{
// Reports the sequencer node as present while a double is in force, without touching the file
// system; every other path, and every path with no double, goes to faccessat with the caller's
// mode.
int access (const char* path, int mode) noexcept
{
    if (inForce != nullptr && std::strcmp (path, "/dev/snd/seq") == 0)
        return 0;

    return ::faccessat (AT_FDCWD, path, mode, 0);
}

int snd_seq_open (snd_seq_t** handle, const char*, int, int)
{
    return SequencerDoubleAccess::open (handle);
}

int snd_seq_close (snd_seq_t* handle)
{
    auto* c = SequencerDoubleAccess::find (handle);

    if (c == nullptr)
        return -EBADFD;

    SequencerDoubleAccess::close (*c);
    return 0;
}

int snd_seq_client_id (snd_seq_t* handle)
{
    // Any open handle gets the same fixed client id; a closed or unknown one gets -EBADFD and is
    // counted by find.
    return SequencerDoubleAccess::find (handle) != nullptr ? 128 : -EBADFD;
}

int snd_seq_set_client_name (snd_seq_t* handle, const char*)
{
    return SequencerDoubleAccess::find (handle) != nullptr ? 0 : -EBADFD;
}

int snd_seq_create_simple_port (snd_seq_t* handle, const char*, unsigned int, unsigned int)
{
    return SequencerDoubleAccess::find (handle) != nullptr ? 0 : -EBADFD;
}

int snd_seq_connect_from (snd_seq_t* handle, int, int, int)
{
    return SequencerDoubleAccess::find (handle) != nullptr ? 0 : -EBADFD;
}

int snd_seq_poll_descriptors_count (snd_seq_t* handle, short)
{
    // A closed or unknown handle reports no descriptors instead of an error, so a caller sizing
    // its pollfd array gets zero.
    return SequencerDoubleAccess::find (handle) != nullptr ? 1 : 0;
}

int snd_seq_poll_descriptors (snd_seq_t* handle, struct pollfd* pfds, unsigned int space, short events)
{
    auto* c = SequencerDoubleAccess::find (handle);

    if (c == nullptr || space < 1)
        return 0;

    // Only the first slot is filled; revents starts at 0 for poll to set.
    pfds[0] = { c->readFd, events, 0 };
    return 1;
}

int snd_seq_event_input (snd_seq_t* handle, snd_seq_event_t** event)
{
    // Static, so the pointer handed back stays valid after the return; each call overwrites it, so
    // an event must be used before the next is asked for.
    static snd_seq_event_t announcement;
    auto* c = SequencerDoubleAccess::find (handle);

    if (c == nullptr)
        return -EBADFD;

    char byte;

    // One byte taken off the pipe is one event; an empty pipe makes the non-blocking read fail.
    if (::read (c->readFd, &byte, 1) != 1)
        return -EAGAIN;

    announcement = {};
    announcement.type = SND_SEQ_EVENT_PORT_START;
    // Only the event type and the sender's client are set; everything else in the event stays
    // zeroed.
    announcement.data.addr.client = 20;
    *event = &announcement;
    return 0;
}

// No other program offers a port.
int snd_seq_query_next_client (snd_seq_t* handle, snd_seq_client_info_t*)
{
    // -ENOENT ends a caller's walk at once, so no client and no port is ever listed.
    return SequencerDoubleAccess::find (handle) != nullptr ? -ENOENT : -EBADFD;
}

int snd_seq_query_next_port (snd_seq_t* handle, snd_seq_port_info_t*)
{
    return SequencerDoubleAccess::find (handle) != nullptr ? -ENOENT : -EBADFD;
}
}
