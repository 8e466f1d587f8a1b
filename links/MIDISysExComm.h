// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "links/MidiDeviceListWatcher.h"
#include "links/MidiSystem.h"

#include <juce_audio_devices/juce_audio_devices.h>

/** Finds out whether a supported device runs its normal firmware: such a device
    shows up as a MIDI output and a MIDI input whose names begin with the device's
    name. Keeps the system's device lists current, searches them on request and
    holds the matching ports open until the next search or its own end.

    The input is opened with this link as its callback but never started, and
    nothing is sent: the decoded SysEx replies are kept, yet nobody asks for one.

    Threads: built, destroyed and told of device-set changes on the message thread;
    findDevice runs on the message thread for a device check, and on the upgrader's
    worker while the message thread goes on refreshing the lists.
*/
class MIDISysExComm : public juce::MidiInputCallback
{
public:
    struct DeviceName
    {
        const char* namePrefix;
        int deviceId;
    };

    /** The supported devices, in search order. */
    static constexpr DeviceName deviceNames[] { { "Orbitick", 1 },
                                                { "Vorlix II", 16 } };

    /** Message thread: subscribes to device-set changes, then reads the lists once. */
    MIDISysExComm();
    ~MIDISysExComm() override;

    /** Replaces the cached input list, then the output list. */
    void refreshDeviceLists();

    /** Closes the ports, then opens the first output of a listed device that opens
        and an input of the same device. True exactly when both were opened.
    */
    bool findDevice();

    /** Decodes a SysEx reply (on the MIDI input's thread, were the input started). */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    std::unique_ptr<MidiPort> midiOutput;
    std::unique_ptr<MidiPort> midiInput;
    juce::WaitableEvent replyEvent;
    bool deviceFound = false;
    juce::int32 expectedDeviceId = 0;
    juce::uint16 replyValue = 0xffff;
    bool replyReceived = false;
    bool sysExSeen = false;
    MidiDeviceListWatcher deviceListConnection;
    juce::Array<juce::MidiDeviceInfo> inputDevices;
    juce::Array<juce::MidiDeviceInfo> outputDevices;
    bool longReplySeen = false;

private:
    // Held while the lists are replaced, and while findDevice copies the one it walks.
    juce::CriticalSection deviceListLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDISysExComm)
};
