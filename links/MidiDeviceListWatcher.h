// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>
#include <memory>

/** The subscription to changes of the system's set of MIDI devices, shaped like
    juce::MidiDeviceListConnection. That class arrived in JUCE 7.0.6; Debian 12 ships
    7.0.5, which has no such notification. The one place that knows the difference:

    - JUCE 7.0.6 and later: JUCE's own notification.
    - Linux with ALSA on JUCE 7.0.5: one sequencer connection of its own for the
      watcher's life, subscribed to the system's announcement port (clients and
      ports starting, ending, changing), read on the message thread. Reading JUCE's
      lists is not free there: each reading makes and deletes a sequencer client,
      which every MIDI program on the computer is told about.
    - Elsewhere on JUCE 7.0.5 (Windows): a message-thread timer re-reads both device
      lists about five times a second and calls back when they differ from the last
      reading.

    The lists are read through MidiSystem, so a test that stands in for the system's
    MIDI service sees its own devices come and go here too: while one is in force
    when the subscription is made, the lists are read on the timer whatever JUCE
    offers (the system's notifications know nothing of such devices).
*/
class MidiDeviceListWatcher
{
public:
    static constexpr int pollIntervalMs = 200;

    /** Subscribed to nothing. */
    MidiDeviceListWatcher() noexcept;

    /** Subscribes: the callback is called on the message thread after each change of
        the set of MIDI inputs or outputs, until the result is reset or destroyed; the
        lists read in it already show the change. Call on the message thread.
    */
    static MidiDeviceListWatcher make (std::function<void()> callback);

    MidiDeviceListWatcher (MidiDeviceListWatcher&&) noexcept;
    MidiDeviceListWatcher& operator= (MidiDeviceListWatcher&&) noexcept;
    ~MidiDeviceListWatcher();

    /** Ends the subscription; no call of the callback follows. Message thread. */
    void reset() noexcept;

private:
    struct Subscription;
    struct ListPoller;
    struct SequencerAnnouncements;
    struct JuceConnection;

    explicit MidiDeviceListWatcher (std::unique_ptr<Subscription>) noexcept;

    std::unique_ptr<Subscription> subscription;
};
