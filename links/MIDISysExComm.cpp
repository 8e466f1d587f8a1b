// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "links/MIDISysExComm.h"

namespace
{
    // The match is a case-insensitive prefix, so a port named "orbitick MIDI 1" matches the
    // Orbitick row.
    bool nameMatches (const juce::String& deviceName, const MIDISysExComm::DeviceName& row)
    {
        return deviceName.startsWithIgnoreCase (row.namePrefix);
    }

    // The device sends a 16-bit value as four bytes of one nibble each, least
    // significant first. The bytes are combined as they come, without masking.
    juce::uint16 nibbleValue (const juce::uint8* bytes)
    {
        // For example, bytes 0x0A, 0x03, 0x00, 0x01 give 0x1000 | 0x000 | 0x030 | 0x00A = 0x103A.
        return (juce::uint16) (((unsigned int) bytes[3] << 12)
                               | ((unsigned int) bytes[2] << 8)
                               | ((unsigned int) bytes[1] << 4)
                               | (unsigned int) bytes[0]);
    }

    // A long reply's value nibbles sit at 221 to 224, just before its closing 0xF7 at 225. A short
    // reply has id nibbles at 1 to 4 and value nibbles at 5 to 8.
    constexpr int longReplySize = 226; // whole message, 0xf0 and 0xf7 included
    constexpr int longReplyValueAt = 221;
    constexpr int shortReplySize = 10;
    constexpr int shortReplyIdAt = 1;
    constexpr int shortReplyValueAt = 5;
}

MIDISysExComm::MIDISysExComm()
{
    // Subscribing before the first read means a change between the two still triggers a refresh
    // instead of being lost.
    deviceListConnection = MidiDeviceListWatcher::make ([this] { refreshDeviceLists(); });
    refreshDeviceLists();
}

MIDISysExComm::~MIDISysExComm()
{
    if (midiInput != nullptr)
        midiInput->stop();

    midiInput.reset();
    midiOutput.reset();
    // Members die in reverse order, which would free the lock and lists before the watcher.
    // Resetting it here ends the subscription while they still exist.
    deviceListConnection.reset();
}

void MIDISysExComm::refreshDeviceLists()
{
    // The system is asked outside the lock: a worker's search waits only for the swap.
    auto inputs = MidiSystem::getAvailableInputs();

    {
        const juce::ScopedLock sl (deviceListLock);
        // Each list is swapped in under its own lock, so a search may briefly pair a new input
        // list with the old output list. The old list is freed after the lock is released.
        inputDevices.swapWith (inputs);
    }

    auto outputs = MidiSystem::getAvailableOutputs();

    {
        const juce::ScopedLock sl (deviceListLock);
        outputDevices.swapWith (outputs);
    }
}

bool MIDISysExComm::findDevice()
{
    midiInput.reset();
    midiOutput.reset();

    // Flags from the previous search are cleared first, so a failed search never reports the old
    // device. expectedDeviceId is left as it was.
    deviceFound = false;
    replyReceived = false;
    sysExSeen = false;

    juce::Array<juce::MidiDeviceInfo> outputs;

    {
        const juce::ScopedLock sl (deviceListLock);
        // A copy is walked, so the lock is not held while ports open.
        outputs = outputDevices;
    }

    const DeviceName* chosenRow = nullptr;

    // The system's order decides: the first output that matches any row and opens wins. Row order
    // only matters for a name that matches two rows.
    for (const auto& device : outputs)
    {
        for (const auto& row : deviceNames)
        {
            if (! nameMatches (device.name, row))
                continue;

            midiOutput = MidiSystem::openOutput (device.identifier);

            if (midiOutput != nullptr)
            {
                chosenRow = &row;
                break;
            }
        }

        if (chosenRow != nullptr)
            break;
    }

    if (chosenRow == nullptr)
        return false;

    juce::Array<juce::MidiDeviceInfo> inputs;

    {
        const juce::ScopedLock sl (deviceListLock);
        inputs = inputDevices;
    }

    // Any input matching the chosen row's prefix is taken, the first one that opens.
    for (const auto& device : inputs)
    {
        if (! nameMatches (device.name, *chosenRow))
            continue;

        midiInput = MidiSystem::openInput (device.identifier, *this);

        if (midiInput != nullptr)
        {
            expectedDeviceId = chosenRow->deviceId;
            deviceFound = true;
            return true;
        }
    }

    // The output stays open until the next search.
    return false;
}

void MIDISysExComm::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto* bytes = message.getRawData();
    const auto size = message.getRawDataSize();

    // Anything but SysEx is ignored and does not signal replyEvent.
    if (size < 1 || bytes[0] != 0xf0)
        return;

    sysExSeen = true;

    // A long message counts as a reply without any id check.
    if (size >= longReplySize)
    {
        replyValue = nibbleValue (bytes + longReplyValueAt);
        longReplySeen = true;
        replyReceived = true;
    }
    else if (size >= shortReplySize)
    {
        replyValue = nibbleValue (bytes + shortReplyValueAt);

        // The id nibbles must decode to the row's id, e.g. 0x01, 0x00, 0x00, 0x00 for Orbitick.
        // replyValue is overwritten even when the id does not match.
        if ((juce::int32) nibbleValue (bytes + shortReplyIdAt) == expectedDeviceId)
            replyReceived = true;
    }

    // Every SysEx signals, taken or not, so a waiter must check replyReceived.
    replyEvent.signal();
}
