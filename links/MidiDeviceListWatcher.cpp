// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "links/MidiDeviceListWatcher.h"

#include "links/MidiSystem.h"

#define ORBITICK_SEQUENCER_ANNOUNCEMENTS (JUCE_LINUX && JUCE_ALSA && JUCE_VERSION < 0x070006)

#if ORBITICK_SEQUENCER_ANNOUNCEMENTS
 #include <alsa/asoundlib.h>

 #include <atomic>
 #include <memory>
 #include <string>
 #include <tuple>
 #include <vector>

 #include <unistd.h>
#endif

struct MidiDeviceListWatcher::Subscription
{
    virtual ~Subscription() = default;
};

// Compares whole readings, names and identifiers: a device unplugged and plugged
// back between two readings comes back under a new identifier, and counts as a change.
//
// On Windows this is how the program learns of devices on JUCE 7.0.5: reading WinMM's
// lists has no side effect that anyone else sees, and the system's own arrival
// notifications could not be tried here against a device arriving, so a change there
// would go untested where a missed device costs most (the end of an upgrade).
struct MidiDeviceListWatcher::ListPoller final : public Subscription,
                                                 private juce::Timer
{
    explicit ListPoller (std::function<void()> onChange)
        : callback (std::move (onChange)),
          inputs (MidiSystem::getAvailableInputs()),
          outputs (MidiSystem::getAvailableOutputs())
    {
        startTimer (pollIntervalMs);
    }

    ~ListPoller() override
    {
        stopTimer();
    }

    void timerCallback() override
    {
        auto newInputs = MidiSystem::getAvailableInputs();
        auto newOutputs = MidiSystem::getAvailableOutputs();

        if (newInputs == inputs && newOutputs == outputs)
            return;

        inputs = std::move (newInputs);
        outputs = std::move (newOutputs);
        callback();
    }

    std::function<void()> callback;
    MidiSystem::DeviceList inputs, outputs;
};

#if ORBITICK_SEQUENCER_ANNOUNCEMENTS
// JUCE 7.0.5 reads its lists through a sequencer client that it makes for the reading
// and deletes after it, and the kernel announces both to every program subscribed to
// the system's announcement port, this one included. So an announcement alone says
// little: after each batch of them this compares the ports other programs offer (the
// ones JUCE lists: those others may subscribe to) with the last batch's, through its
// own connection, which makes no client. JUCE's short-lived client offers no port and
// is gone by then: reading the lists in the callback announces nothing that calls back
// again. The comparison is made with the kernel's state after the announcement, so
// the lists read in the callback show what was announced.
//
// Without a sequencer (no /dev/snd/seq: no sound driver loaded yet) the connection is
// tried again on a timer until one appears, then the callback is called once.
struct MidiDeviceListWatcher::SequencerAnnouncements final : public Subscription,
                                                             private juce::Timer
{
    explicit SequencerAnnouncements (std::function<void()> onChange)
        : callback (std::move (onChange))
    {
        if (connect())
            return;

        // A node that is there and still cannot be opened is tried again only once it
        // has gone and come back.
        triedSinceNodeAppeared = nodeIsThere();
        startTimer (pollIntervalMs);
    }

    ~SequencerAnnouncements() override
    {
        stopTimer();
        disconnect();
    }

private:
    struct OfferedPort
    {
        int client, port;
        unsigned int capability;
        std::string name;

        auto tied() const { return std::tie (client, port, capability, name); }
        bool operator== (const OfferedPort& other) const { return tied() == other.tied(); }
        bool operator!= (const OfferedPort& other) const { return tied() != other.tied(); }
    };

    static constexpr const char* sequencerNode = "/dev/snd/seq";

    static bool nodeIsThere() { return ::access (sequencerNode, R_OK | W_OK) == 0; }

    void timerCallback() override
    {
        // ALSA reports a failed open on its error channel, which goes to the log: the
        // open is tried once each time the node appears, not each time round.
        if (! nodeIsThere())
        {
            triedSinceNodeAppeared = false;
            return;
        }

        if (triedSinceNodeAppeared)
            return;

        triedSinceNodeAppeared = true;

        if (connect())
        {
            stopTimer();
            callback();
        }
    }

    bool connect()
    {
        if (! nodeIsThere())
            return false;

        if (snd_seq_open (&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        {
            sequencer = nullptr;
            return false;
        }

        ownClient = snd_seq_client_id (sequencer);
        snd_seq_set_client_name (sequencer, (clientName() + " device watch").toRawUTF8());

        // Only this program writes to the port (the kernel's subscription does), and
        // no other program is shown it.
        const auto port = snd_seq_create_simple_port (sequencer, "announcements",
                                                      SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                      SND_SEQ_PORT_TYPE_APPLICATION);

        if (port < 0 || snd_seq_connect_from (sequencer, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
        {
            disconnect();
            return false;
        }

        const auto count = snd_seq_poll_descriptors_count (sequencer, POLLIN);
        std::vector<pollfd> descriptors ((size_t) juce::jmax (0, count));
        snd_seq_poll_descriptors (sequencer, descriptors.data(), (unsigned int) descriptors.size(), POLLIN);

        // JUCE's loop copies the callbacks of every ready descriptor before it calls
        // any of them, so one of another descriptor may end this watcher while its own
        // copied callback still waits to be called: the callback holds the flag, not
        // just the watcher, and finds it cleared.
        connected = std::make_shared<std::atomic<bool>> (true);

        for (const auto& d : descriptors)
        {
            juce::LinuxEventLoop::registerFdCallback (
                d.fd, [this, stillConnected = connected] (int) {
                    if (stillConnected->load())
                        readAnnouncements();
                },
                POLLIN);
            registeredFds.push_back (d.fd);
        }

        offered = readOfferedPorts();
        return true;
    }

    void disconnect()
    {
        if (connected != nullptr)
            connected->store (false);

        connected.reset();

        for (auto fd : registeredFds)
            juce::LinuxEventLoop::unregisterFdCallback (fd);

        registeredFds.clear();

        if (sequencer != nullptr)
            snd_seq_close (sequencer);

        sequencer = nullptr;
    }

    static juce::String clientName()
    {
        // As JUCE names its own client.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getApplicationName();

        return "JUCE";
    }

    bool wasOffered (int client, int port) const
    {
        for (const auto& p : offered)
            if (p.client == client && (port < 0 || p.port == port))
                return true;

        return false;
    }

    // Message thread, when the connection has something to read.
    void readAnnouncements()
    {
        // A port that was offered has gone, even if one of the same number and name
        // is there again by now: it is a new device to open.
        bool offeredPortLeft = false;

        for (;;)
        {
            snd_seq_event_t* event = nullptr;
            const auto result = snd_seq_event_input (sequencer, &event);

            // -ENOSPC: announcements were lost; the comparison below still holds.
            if (result == -ENOSPC)
                continue;

            if (result < 0 || event == nullptr)
                break;

            if (event->type == SND_SEQ_EVENT_CLIENT_EXIT)
                offeredPortLeft = offeredPortLeft || wasOffered (event->data.addr.client, -1);
            else if (event->type == SND_SEQ_EVENT_PORT_EXIT)
                offeredPortLeft = offeredPortLeft || wasOffered (event->data.addr.client, event->data.addr.port);
        }

        auto now = readOfferedPorts();

        if (now == offered && ! offeredPortLeft)
            return;

        offered = std::move (now);
        callback();
    }

    // The ports of every other program that another program may subscribe to, in the
    // kernel's order; asked through this connection, so no client comes or goes.
    std::vector<OfferedPort> readOfferedPorts() const
    {
        std::vector<OfferedPort> ports;
        const auto ownPid = (int) ::getpid();

        snd_seq_client_info_t* clientInfo = nullptr;
        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_client_info_alloca (&clientInfo);
        snd_seq_port_info_alloca (&portInfo);
        snd_seq_client_info_set_client (clientInfo, -1);

        while (snd_seq_query_next_client (sequencer, clientInfo) >= 0)
        {
            const auto client = snd_seq_client_info_get_client (clientInfo);

            // This program's clients: this one, and JUCE's while it has a port open.
            if (client == ownClient || snd_seq_client_info_get_pid (clientInfo) == ownPid)
                continue;

            snd_seq_port_info_set_client (portInfo, client);
            snd_seq_port_info_set_port (portInfo, -1);

            while (snd_seq_query_next_port (sequencer, portInfo) >= 0)
            {
                const auto capability = snd_seq_port_info_get_capability (portInfo);

                if ((capability & (SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE)) != 0)
                    ports.push_back ({ client, snd_seq_port_info_get_port (portInfo), capability,
                                       snd_seq_port_info_get_name (portInfo) });
            }
        }

        return ports;
    }

    std::function<void()> callback;
    snd_seq_t* sequencer = nullptr;
    int ownClient = -1;
    std::vector<int> registeredFds;
    std::shared_ptr<std::atomic<bool>> connected;
    std::vector<OfferedPort> offered;
    bool triedSinceNodeAppeared = false;
};
#endif

#if JUCE_VERSION >= 0x070006
struct MidiDeviceListWatcher::JuceConnection final : public Subscription
{
    explicit JuceConnection (std::function<void()> onChange)
        : connection (juce::MidiDeviceListConnection::make (std::move (onChange)))
    {
    }

    juce::MidiDeviceListConnection connection;
};
#endif

//==============================================================================
MidiDeviceListWatcher::MidiDeviceListWatcher() noexcept = default;

MidiDeviceListWatcher::MidiDeviceListWatcher (std::unique_ptr<Subscription> s) noexcept
    : subscription (std::move (s))
{
}

MidiDeviceListWatcher::MidiDeviceListWatcher (MidiDeviceListWatcher&&) noexcept = default;
MidiDeviceListWatcher& MidiDeviceListWatcher::operator= (MidiDeviceListWatcher&&) noexcept = default;
MidiDeviceListWatcher::~MidiDeviceListWatcher() = default;

MidiDeviceListWatcher MidiDeviceListWatcher::make (std::function<void()> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (MidiSystem::isUsingJuce())
    {
       #if JUCE_VERSION >= 0x070006
        return MidiDeviceListWatcher (std::make_unique<JuceConnection> (std::move (callback)));
       #elif ORBITICK_SEQUENCER_ANNOUNCEMENTS
        return MidiDeviceListWatcher (std::make_unique<SequencerAnnouncements> (std::move (callback)));
       #endif
    }

    return MidiDeviceListWatcher (std::make_unique<ListPoller> (std::move (callback)));
}

void MidiDeviceListWatcher::reset() noexcept
{
    subscription.reset();
}
