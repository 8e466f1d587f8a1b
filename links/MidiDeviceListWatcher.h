#pragma once

#include <functional>
#include <memory>

/** The subscription to changes of the system's set of MIDI devices, shaped like
    juce::MidiDeviceListConnection. That class arrived in JUCE 7.0.6; Debian 12 ships
    7.0.5, which has no such notification, so there a message-thread timer re-reads
    both device lists about five times a second and calls back when they differ from
    the last reading. The one place that knows the difference.

    The lists are read through MidiSystem, so a test that stands in for the system's
    MIDI service sees its own devices come and go here too (on a newer JUCE as well:
    JUCE's notification knows nothing of such devices, so the lists are read then).
*/
class MidiDeviceListWatcher
{
public:
    static constexpr int pollIntervalMs = 200;

    /** Subscribed to nothing. */
    MidiDeviceListWatcher() noexcept;

    /** Subscribes: the callback is called on the message thread after each change of
        the set of MIDI inputs or outputs, until the result is reset or destroyed.
        Call on the message thread.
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
    struct JuceConnection;

    explicit MidiDeviceListWatcher (std::unique_ptr<Subscription>) noexcept;

    std::unique_ptr<Subscription> subscription;
};
