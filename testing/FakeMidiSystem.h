// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "links/MidiSystem.h"

/** Stands in for the system's MIDI service while it lives: installs itself into
    MidiSystem on construction and puts JUCE's calls back on destruction. Starts
    with no devices. Every call is safe from any thread.

    A device is an output and an input of one name, each with an identifier of its
    own ("fake-out-1", "fake-in-2", ...) that is never reused, so a device plugged
    in again is a new device, as with a real MIDI service.

    The log records what the device would see, in order:
        "open output NAME", "open output NAME failed",
        "open input NAME", "open input NAME failed",
        "stop input NAME", "close input NAME", "close output NAME"
    An open of an identifier no longer listed fails like a refused one.
*/
class FakeMidiSystem
{
public:
    FakeMidiSystem();
    ~FakeMidiSystem();

    /** Adds an output and an input of this name at the end of the lists. */
    void plugIn (const juce::String& name);
    void plugInOutput (const juce::String& name);
    void plugInInput (const juce::String& name);

    /** Removes every output and input of this name; ports already open stay open. */
    void unplug (const juce::String& name);

    /** Makes opening the outputs / inputs of this name fail, or succeed again. */
    void setOutputOpenFails (const juce::String& name, bool shouldFail = true);
    void setInputOpenFails (const juce::String& name, bool shouldFail = true);

    /** Counts of successful opens and of closes, and the ports open now. */
    int getNumOpens() const;
    int getNumCloses() const;
    int getNumOpenPorts() const;

    juce::StringArray getLog() const;
    void clearLog();

    /** JUCE 7.0.5's ALSA code is not safe from two threads. From now on every call (a
        list, an open, a stop, a close) that begins while another is under way counts as
        an overlap; and a call made off the message thread waits up to windowMs for
        another call to begin, so that calls that can overlap do.
    */
    void watchForOverlaps (int windowMs);
    int getNumOverlaps() const;

    /** The callback that the open input of this name was opened with, or nullptr. */
    juce::MidiInputCallback* getInputCallback (const juce::String& name) const;

    /** The identifiers of the devices listed now. */
    juce::String getOutputIdentifier (const juce::String& name) const;
    juce::String getInputIdentifier (const juce::String& name) const;

private:
    struct State;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (FakeMidiSystem)
};
