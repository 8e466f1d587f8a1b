// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

/** One open MIDI port. Behind it is either a port that JUCE opened, or nothing but
    a pair of functions when a test stands in for the system's MIDI service (JUCE's
    port objects can only be made by JUCE). Closing is destruction.
*/
class MidiPort
{
public:
    explicit MidiPort (std::unique_ptr<juce::MidiOutput> output);
    explicit MidiPort (std::unique_ptr<juce::MidiInput> input);

    /** A port with no JUCE object behind it: stop and close are reported to these. */
    struct StandInCalls
    {
        std::function<void()> stop;
        std::function<void()> close;
    };

    MidiPort (const juce::MidiDeviceInfo& info, StandInCalls calls);

    ~MidiPort();

    /** Stops an input delivering messages; nothing for an output. */
    void stop();

    const juce::MidiDeviceInfo& getDeviceInfo() const noexcept { return info; }

    /** The JUCE objects, when JUCE opened the port. */
    juce::MidiOutput* getMidiOutput() const noexcept { return output.get(); }
    juce::MidiInput* getMidiInput() const noexcept { return input.get(); }

private:
    juce::MidiDeviceInfo info;
    std::unique_ptr<juce::MidiOutput> output;
    std::unique_ptr<juce::MidiInput> input;
    StandInCalls standIn;

    JUCE_DECLARE_NON_COPYABLE (MidiPort)
};

/** Where the MIDI link meets the system's MIDI service: the two device lists and the
    two port openers. The program uses JUCE's calls; a test may install others for
    the whole process (this machine has no MIDI service JUCE could list a device of).
    Every call may come from any thread; one in progress when the set is replaced
    finishes with the set it started with.

    Calls run one at a time, together with every port's stop and close: JUCE 7.0.5's
    ALSA code makes and deletes its sequencer client without a lock of its own, while
    the message thread reads the lists and the upgrade's worker opens and closes ports.
*/
struct MidiSystem
{
    using DeviceList = juce::Array<juce::MidiDeviceInfo>;

    struct Calls
    {
        std::function<DeviceList()> getAvailableInputs;
        std::function<DeviceList()> getAvailableOutputs;
        /** Null when the output cannot be opened. */
        std::function<std::unique_ptr<MidiPort> (const juce::String& identifier)> openOutput;
        /** Null when the input cannot be opened; it is not started. */
        std::function<std::unique_ptr<MidiPort> (const juce::String& identifier,
                                                 juce::MidiInputCallback& callback)>
            openInput;
    };

    /** Puts another set in force for the whole process (tests). */
    static void install (Calls calls);

    /** JUCE's own calls, the set in force from the start (a test may wrap them).
        On Linux, ALSA's errors while they read the device lists go to the log, once
        for a spell of failed readings, instead of to stderr.
    */
    static Calls juceCalls();

    /** Puts JUCE's own calls back in force; they are in force from the start. */
    static void restoreJuce();

    /** True while JUCE's own calls are in force. */
    static bool isUsingJuce();

    static DeviceList getAvailableInputs();
    static DeviceList getAvailableOutputs();
    static std::unique_ptr<MidiPort> openOutput (const juce::String& identifier);
    static std::unique_ptr<MidiPort> openInput (const juce::String& identifier, juce::MidiInputCallback& callback);
};
