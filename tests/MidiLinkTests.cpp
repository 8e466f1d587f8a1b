// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The MIDI presence link against a stand-in MIDI service: which ports it opens and
// closes (the fake's log is what the device would see), what it decodes from SysEx
// replies, and how it follows devices that come and go while a worker searches.
#include "FakeMidiSystem.h"
#include "PumpUntil.h"
#include "links/MIDISysExComm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

    // Runs JUCE's message loop on this thread for `ms` milliseconds, so that callbacks posted to
    // it, such as the list watcher's readings and the link's list refreshes, get to run before the
    // next assertion.
    void pumpFor (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    // Longer than a few polls of the device lists.
    constexpr int quietMs = 3 * MidiDeviceListWatcher::pollIntervalMs + 100;

    // Raw bytes kept in a plain vector, so that the case tables can spell out whole messages,
    // including malformed ones, and turn them into a juce::MidiMessage only when one is sent to
    // the link.
    struct Reply
    {
        std::vector<juce::uint8> bytes;

        juce::MidiMessage message() const { return { bytes.data(), (int) bytes.size() }; }
    };

    // A SysEx message of `size` bytes, 0xf0 and 0xf7 included, with the given bytes
    // placed at `at` and the rest filled with `fill`.
    Reply sysEx (size_t size, size_t at = 1, std::vector<juce::uint8> placed = {}, juce::uint8 fill = 0)
    {
        // Every byte starts as `fill`, then the ends become 0xf0 and 0xf7, then `placed`
        // overwrites from `at`. For example, sysEx (226, 221, { 4, 3, 2, 1 }) puts 4, 3, 2, 1 at
        // indexes 221 to 224, and 0xf7 at 225. `placed` must end before the last byte, or it
        // overwrites 0xf7 or runs past the vector. sysEx (2) is just 0xf0 0xf7, because nothing is
        // copied.
        Reply r { std::vector<juce::uint8> (size, fill) };
        r.bytes.front() = 0xf0;
        r.bytes.back() = 0xf7;
        std::copy (placed.begin(), placed.end(), r.bytes.begin() + (std::ptrdiff_t) at);
        return r;
    }
}

//==============================================================================
TEST (MidiLinkSearch, MatchesTheNamePrefixInAnyCaseButOnlyAtTheStart)
{
    // One port name, plugged in as both an input and an output, with what the search should
    // report. deviceId is 0 when nothing matches.
    struct Case
    {
        const char* name;
        bool found;
        int deviceId;
    };

    // clang-format off
    const Case cases[] { { "Orbitick MIDI 1",      true,  1 },
                         { "ORBITICK",             true,  1 },
                         { "orbiTICK port 2",      true,  1 },
                         { "Vorlix II",            true,  16 },
                         { "vorlix iiMIDI",        true,  16 },
                         { "My Orbitick",          false, 0 },
                         { " Orbitick",            false, 0 },
                         { "Orbitic",              false, 0 },
                         { "Vorlix I",             false, 0 },
                         { "MIDI Vorlix II",       false, 0 } };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh fake and link for each name, so the log holds only this search's opens and no
        // port is left over from the previous case.
        FakeMidiSystem midi;
        midi.plugIn (c.name);
        MIDISysExComm link;

        // The table shows the rules: "Orbitick" gives id 1 and "Vorlix II" gives 16, in any case
        // and with any text after them ("vorlix iiMIDI"). A leading space, a word in front or a
        // cut-short prefix matches nothing.
        EXPECT_EQ (link.findDevice(), c.found);
        EXPECT_EQ (link.deviceFound, c.found);
        EXPECT_EQ (link.expectedDeviceId, c.deviceId);

        // On a match the output is opened before the input, and each log line names the port. A
        // name that doesn't match is never opened at all.
        const auto opened = c.found ? juce::StringArray { juce::String ("open output ") + c.name,
                                                          juce::String ("open input ") + c.name }
                                    : juce::StringArray();
        EXPECT_EQ (midi.getLog(), opened);
    }
}

// The output row matched "Vorlix II", so the input search uses only that prefix. "Orbitick In" is
// listed first and would match the other row, yet the log shows it was never tried.
TEST (MidiLinkSearch, InputSearchLooksOnlyForTheRowWhoseOutputOpened)
{
    FakeMidiSystem midi;
    midi.plugInOutput ("Vorlix II Out");
    midi.plugInInput ("Orbitick In");
    midi.plugInInput ("VORLIX II In");
    MIDISysExComm link;

    EXPECT_TRUE (link.findDevice());
    EXPECT_EQ (link.expectedDeviceId, 16);
    // The input's name differs from the output's and is in another case: only the same prefix is
    // needed.
    EXPECT_EQ (link.midiInput->getDeviceInfo().name, "VORLIX II In");
    EXPECT_EQ (midi.getLog(), juce::StringArray ("open output Vorlix II Out", "open input VORLIX II In"));
}

// The output opens, but no input matches its row, so the search fails. The output is not closed
// here; see OutputWithoutInputStaysOpenUntilTheNextSearch.
TEST (MidiLinkSearch, OrbitickOutputWithOnlyAVorlixInputIsNoDevice)
{
    FakeMidiSystem midi;
    midi.plugInOutput ("Orbitick Out");
    midi.plugInInput ("Vorlix II In");
    MIDISysExComm link;

    EXPECT_FALSE (link.findDevice());
    EXPECT_EQ (midi.getLog(), juce::StringArray ("open output Orbitick Out"));
}

// "Synth" matches no prefix and is never opened. "Orbitick A" is refused, and the search goes on
// to "Orbitick B". The search stops at B, so "Orbitick C" is never tried. The inputs work the same
// way: "in 1" is refused and "in 2" is opened.
TEST (MidiLinkSearch, FirstMatchingOutputThatOpensWins)
{
    FakeMidiSystem midi;
    midi.plugInOutput ("Synth");
    midi.plugInOutput ("Orbitick A");
    midi.plugInOutput ("Orbitick B");
    midi.plugInOutput ("Orbitick C");
    midi.plugInInput ("Orbitick in 1");
    midi.plugInInput ("Orbitick in 2");
    midi.setOutputOpenFails ("Orbitick A");
    midi.setInputOpenFails ("Orbitick in 1");
    MIDISysExComm link;

    EXPECT_TRUE (link.findDevice());
    EXPECT_EQ (link.midiOutput->getDeviceInfo().name, "Orbitick B");
    EXPECT_EQ (link.midiInput->getDeviceInfo().name, "Orbitick in 2");
    // A refused open is logged with " failed" and does not count as an open port.
    EXPECT_EQ (midi.getLog(), juce::StringArray ("open output Orbitick A failed", "open output Orbitick B",
                                                 "open input Orbitick in 1 failed", "open input Orbitick in 2"));
    EXPECT_EQ (midi.getNumOpenPorts(), 2);
}

TEST (MidiLinkSearch, OutputFailingForOneRowIsTriedForTheNext)
{
    // A name that both rows match cannot occur with these prefixes, so the walk over
    // rows shows only as: a refused output is passed over, and nothing else breaks.
    FakeMidiSystem midi;
    // plugIn adds an input and an output of the same name.
    midi.plugIn ("Orbitick");
    midi.setOutputOpenFails ("Orbitick");
    MIDISysExComm link;

    // Once the only matching output is refused, the search fails without trying any input.
    EXPECT_FALSE (link.findDevice());
    EXPECT_EQ (midi.getLog(), juce::StringArray ("open output Orbitick failed"));
    EXPECT_EQ (midi.getNumOpenPorts(), 0);

    // A failed search leaves nothing behind that stops the same link from succeeding once the port
    // opens again.
    midi.setOutputOpenFails ("Orbitick", false);
    EXPECT_TRUE (link.findDevice());
}

TEST (MidiLinkSearch, EmptyListsFindNothing)
{
    FakeMidiSystem midi;
    MIDISysExComm link;

    EXPECT_FALSE (link.findDevice());
    EXPECT_FALSE (link.deviceFound);
    EXPECT_TRUE (midi.getLog().isEmpty());
}

// The output opens, but its only matching input is refused, so the link keeps the output and
// nothing else.
TEST (MidiLinkSearch, OutputWithoutInputStaysOpenUntilTheNextSearch)
{
    FakeMidiSystem midi;
    midi.plugInOutput ("Orbitick");
    midi.plugInInput ("Orbitick refused");
    midi.plugInInput ("Keyboard");
    midi.setInputOpenFails ("Orbitick refused");
    MIDISysExComm link;

    EXPECT_FALSE (link.findDevice());
    EXPECT_FALSE (link.deviceFound);
    EXPECT_EQ (link.expectedDeviceId, 0);
    ASSERT_NE (link.midiOutput, nullptr);
    EXPECT_EQ (link.midiInput, nullptr);
    EXPECT_EQ (midi.getNumOpenPorts(), 1);

    midi.unplug ("Orbitick");
    // The link's lists are refreshed by hand so that this search sees the unplugged device. The
    // log is cleared so that only the next search's steps are compared.
    link.refreshDeviceLists();
    midi.clearLog();

    EXPECT_FALSE (link.findDevice());
    // The next search first closes the output left over from the previous one. With nothing left
    // to match, it opens nothing.
    EXPECT_EQ (midi.getLog(), juce::StringArray ("close output Orbitick"));
    EXPECT_EQ (midi.getNumOpenPorts(), 0);
}

TEST (MidiLinkSearch, SecondSearchClosesBothPortsFirstAndClearsTheFlags)
{
    FakeMidiSystem midi;
    midi.plugIn ("Orbitick MIDI 1");
    MIDISysExComm link;

    ASSERT_TRUE (link.findDevice());
    // The fake records the link itself as the callback of the opened input.
    EXPECT_EQ (midi.getInputCallback ("Orbitick MIDI 1"), &link);

    // A 226-byte reply, decoded as the long kind, sets all three flags. The source may be null,
    // because the decoder does not use it.
    link.handleIncomingMidiMessage (nullptr, sysEx (226, 221, { 4, 3, 2, 1 }).message());
    ASSERT_TRUE (link.replyReceived && link.sysExSeen && link.longReplySeen);
    midi.clearLog();

    // Device still there: closed, then opened again.
    EXPECT_TRUE (link.findDevice());
    // The input is closed before the output, and then opened after it, as in the first search.
    EXPECT_EQ (midi.getLog(), juce::StringArray ("close input Orbitick MIDI 1", "close output Orbitick MIDI 1",
                                                 "open output Orbitick MIDI 1", "open input Orbitick MIDI 1"));
    EXPECT_TRUE (link.deviceFound);
    // A new search clears replyReceived and sysExSeen, but keeps longReplySeen and the value. The
    // value comes from the nibbles 4, 3, 2, 1, least significant first: 4 | 3<<4 | 2<<8 | 1<<12 =
    // 0x1234.
    EXPECT_FALSE (link.replyReceived);
    EXPECT_FALSE (link.sysExSeen);
    EXPECT_TRUE (link.longReplySeen);
    EXPECT_EQ (link.replyValue, 0x1234);

    // Device gone: closed, nothing opened, and deviceFound cleared.
    midi.unplug ("Orbitick MIDI 1");
    link.refreshDeviceLists();
    midi.clearLog();

    // With the device gone, the ports are still closed, both pointers end up null, and deviceFound
    // is cleared.
    EXPECT_FALSE (link.findDevice());
    EXPECT_FALSE (link.deviceFound);
    EXPECT_EQ (midi.getLog(), juce::StringArray ("close input Orbitick MIDI 1", "close output Orbitick MIDI 1"));
    EXPECT_EQ (link.midiOutput, nullptr);
    EXPECT_EQ (link.midiInput, nullptr);
}

TEST (MidiLinkSearch, DestructionStopsAndClosesTheInputThenClosesTheOutput)
{
    FakeMidiSystem midi;
    midi.plugIn ("Orbitick MIDI 1");

    {
        MIDISysExComm link;
        ASSERT_TRUE (link.findDevice());
        midi.clearLog();
    }

    // On destruction the input is stopped before it is closed, and the output is closed last. The
    // counts show that no port was opened or closed twice.
    EXPECT_EQ (midi.getLog(), juce::StringArray ("stop input Orbitick MIDI 1", "close input Orbitick MIDI 1",
                                                 "close output Orbitick MIDI 1"));
    EXPECT_EQ (midi.getNumOpens(), 2);
    EXPECT_EQ (midi.getNumCloses(), 2);
    EXPECT_EQ (midi.getNumOpenPorts(), 0);
}

TEST (MidiLinkSearch, ListsComeFromJuceOnceTheFakeIsGone)
{
    {
        FakeMidiSystem midi;
        midi.plugIn ("Orbitick MIDI 1");
        // While a FakeMidiSystem lives, the MIDI service is the fake. When the fake is destroyed,
        // JUCE comes back.
        EXPECT_FALSE (MidiSystem::isUsingJuce());
    }

    EXPECT_TRUE (MidiSystem::isUsingJuce());
    MIDISysExComm link;
    // A link made afterwards reads JUCE's real lists, and the fake's device is gone from them.
    EXPECT_EQ (link.inputDevices, juce::MidiInput::getAvailableDevices());
    EXPECT_EQ (link.outputDevices, juce::MidiOutput::getAvailableDevices());
    EXPECT_FALSE (link.outputDevices.contains ({ "Orbitick MIDI 1", "fake-out-1" }));
}

//==============================================================================
TEST (MidiLinkDecoder, RepliesGiveValueAndFlags)
{
    // One reply, the device id the link expects, and the state that should follow. For a new link,
    // replyValue starts at 0xffff and the flags start false.
    struct Case
    {
        const char* what;
        Reply reply;
        int expectedDeviceId;
        bool signalled, sysExSeen, replyReceived, longReplySeen;
        juce::uint16 replyValue;
    };

    // Bytes 1-4: device id, 5-8: value, nibbles least significant first.
    const Case cases[] {
        { "short reply, id 1", { { 0xf0, 1, 0, 0, 0, 4, 3, 2, 1, 0xf7 } }, 1, true, true, true, false, 0x1234 },
        { "short reply, id 16 when 1 wanted", { { 0xf0, 0, 1, 0, 0, 4, 3, 2, 1, 0xf7 } }, 1, true, true, false, false, 0x1234 },
        { "short reply, id 16 wanted", { { 0xf0, 0, 1, 0, 0, 4, 3, 2, 1, 0xf7 } }, 16, true, true, true, false, 0x1234 },
        { "unmasked nibbles, cut to 16 bits", { { 0xf0, 1, 0, 0, 0, 0x7f, 0x10, 0x10, 0x1f, 0xf7 } }, 1, true, true, true, false, 0xf17f },
        { "short reply in 225 bytes", sysEx (225, 1, { 1, 0, 0, 0, 8, 7, 6, 5 }, 0x55), 1, true, true, true, false, 0x5678 },
        { "long reply in 226 bytes", sysEx (226, 221, { 0xd, 0xc, 0xb, 0xa }, 0x55), 7, true, true, true, true, 0xabcd },
        { "longer still", sysEx (300, 221, { 1, 0, 0, 0 }), 0, true, true, true, true, 0x0001 },
        { "9 bytes", sysEx (9, 1, { 1, 0, 0, 0, 4, 3, 2 }), 1, true, true, false, false, 0xffff },
        { "empty SysEx", sysEx (2), 0, true, true, false, false, 0xffff },
        { "note on", { { 0x90, 60, 100 } }, 1, false, false, false, false, 0xffff },
        { "11 bytes, not SysEx", { { 0x80, 1, 0, 0, 0, 4, 3, 2, 1, 0, 0 } }, 1, false, false, false, false, 0xffff },
    };

    // The fake is kept alive so that the links built below read its empty lists and not the
    // machine's.
    FakeMidiSystem midi;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MIDISysExComm link;
        link.expectedDeviceId = c.expectedDeviceId;

        // The table's cases: ids come from bytes 1 to 4, so { 1, 0, 0, 0 } is 1 and { 0, 1, 0, 0 }
        // is 16. A mismatched id still stores the value but doesn't set replyReceived. The nibbles
        // are ORed and cut to 16 bits: 0x7f | 0x10<<4 | 0x10<<8 | 0x1f<<12 = 0x1f17f, which
        // becomes 0xf17f. From 226 bytes on, the value is read at 221 and the id is not checked.
        // Anything shorter than 10 bytes only signals. A message that isn't SysEx changes nothing.
        link.handleIncomingMidiMessage (nullptr, c.reply.message());

        // Every SysEx signals the event. wait (0) returns at once, and the second call shows that
        // the first one reset the event.
        EXPECT_EQ (link.replyEvent.wait (0), c.signalled);
        EXPECT_FALSE (link.replyEvent.wait (0)); // resets itself
        EXPECT_EQ (link.sysExSeen, c.sysExSeen);
        EXPECT_EQ (link.replyReceived, c.replyReceived);
        EXPECT_EQ (link.longReplySeen, c.longReplySeen);
        EXPECT_EQ (link.replyValue, c.replyValue);
        // Decoding never changes the expected id and never marks the device as found.
        EXPECT_EQ (link.expectedDeviceId, c.expectedDeviceId);
        EXPECT_FALSE (link.deviceFound);
    }
}

TEST (MidiLinkDecoder, ShortReplyForAnotherDeviceKeepsAnEarlierReceipt)
{
    FakeMidiSystem midi;
    MIDISysExComm link;
    link.expectedDeviceId = 1;

    // The first reply, from device 1, sets replyReceived. The second, from device 16, overwrites
    // the value with 0x5678 but does not clear the receipt. The note-on touches nothing.
    link.handleIncomingMidiMessage (nullptr, Reply { { 0xf0, 1, 0, 0, 0, 4, 3, 2, 1, 0xf7 } }.message());
    link.handleIncomingMidiMessage (nullptr, Reply { { 0xf0, 0, 1, 0, 0, 8, 7, 6, 5, 0xf7 } }.message());
    link.handleIncomingMidiMessage (nullptr, Reply { { 0x90, 60, 100 } }.message());

    EXPECT_TRUE (link.replyReceived);
    EXPECT_EQ (link.replyValue, 0x5678);
    EXPECT_TRUE (link.replyEvent.wait (0));
}

//==============================================================================
TEST (MidiDeviceListWatcher, CallsBackOncePerChangeAndNeverWithoutOne)
{
    FakeMidiSystem midi;
    midi.plugIn ("Keyboard");
    int calls = 0;
    // The callback counts the changes the watcher reports. The lists are read by polling on the
    // message thread, so pumping is needed.
    auto watcher = MidiDeviceListWatcher::make ([&] { ++calls; });

    // Readings without a change call nothing.
    pumpFor (quietMs);
    EXPECT_EQ (calls, 0);

    // Several changes made together, between two readings, are one change.
    midi.plugIn ("Orbitick MIDI 1");
    midi.plugInInput ("Orbitick extra");
    EXPECT_TRUE (pumpUntil ([&] { return calls > 0; }, 2000));
    // After each change the loop runs on quietly, to show that the same change is not reported a
    // second time.
    pumpFor (quietMs);
    EXPECT_EQ (calls, 1);

    midi.unplug ("Orbitick MIDI 1");
    EXPECT_TRUE (pumpUntil ([&] { return calls > 1; }, 2000));
    pumpFor (quietMs);
    EXPECT_EQ (calls, 2);

    // Unplugged and plugged back between readings: same names, new identifiers.
    midi.unplug ("Keyboard");
    midi.plugIn ("Keyboard");
    EXPECT_TRUE (pumpUntil ([&] { return calls > 2; }, 2000));
    pumpFor (quietMs);
    EXPECT_EQ (calls, 3);

    // Only an output changes.
    midi.plugInOutput ("Synth");
    EXPECT_TRUE (pumpUntil ([&] { return calls > 3; }, 2000));
    pumpFor (quietMs);
    EXPECT_EQ (calls, 4);

    // Once the watcher is reset, changes are no longer reported.
    watcher.reset();
    midi.unplug ("Synth");
    pumpFor (quietMs);
    EXPECT_EQ (calls, 4);
}

TEST (MidiDeviceListWatcher, ChangeFromAnotherThreadReachesTheLinkLists)
{
    FakeMidiSystem midi;
    MIDISysExComm link;
    EXPECT_TRUE (link.outputDevices.isEmpty());

    // The device is plugged in from another thread. The link's lists then change only while the
    // message loop is pumped.
    std::thread ([&] { midi.plugIn ("Orbitick MIDI 1"); }).join();

    ASSERT_TRUE (pumpUntil ([&] { return link.outputDevices.size() == 1 && link.inputDevices.size() == 1; }, 2000));
    EXPECT_EQ (link.outputDevices[0].name, "Orbitick MIDI 1");
    EXPECT_EQ (link.inputDevices[0].identifier, midi.getInputIdentifier ("Orbitick MIDI 1"));

    midi.unplug ("Orbitick MIDI 1");
    EXPECT_TRUE (pumpUntil ([&] { return link.outputDevices.isEmpty() && link.inputDevices.isEmpty(); }, 2000));
}

//==============================================================================
// The restart wait of an upgrade: the worker searches every 100 ms while the
// device comes back and the message thread refreshes the lists.
TEST (MidiLinkThreads, WorkerFindsTheDeviceThatAppearsWhileItPolls)
{
    FakeMidiSystem midi;
    MIDISysExComm link;
    std::atomic<bool> done { false }, found { false };

    std::thread worker ([&] {
        // Up to 20 searches, 100 ms apart, with the device plugged in before the fourth. The 5000
        // ms limit below leaves room for the 2000 ms of sleeps.
        for (int i = 0; i < 20 && ! found; ++i)
        {
            if (i == 3)
                midi.plugIn ("Orbitick MIDI 1");

            found = link.findDevice();

            if (! found)
                juce::Thread::sleep (100);
        }

        done = true;
    });

    pumpUntil ([&] { return done.load(); }, 5000);
    worker.join();

    EXPECT_TRUE (found);
    EXPECT_TRUE (link.deviceFound);
    EXPECT_EQ (midi.getNumOpenPorts(), 2);
}

TEST (MidiLinkThreads, SearchesOnAWorkerWhileTheMessageThreadReplacesTheLists)
{
    FakeMidiSystem midi;

    for (int i = 0; i < 40; ++i)
        midi.plugIn ("Keyboard " + juce::String (i));

    MIDISysExComm link;
    std::atomic<bool> stop { false };
    std::atomic<int> searches { 0 }, hits { 0 };

    // The worker searches without pause while the message thread adds and removes about 41 devices
    // at a time and refreshes the link's lists.
    std::thread worker ([&] {
        while (! stop)
        {
            ++searches;

            if (link.findDevice())
                ++hits;
        }
    });

    // Lists grow and shrink under the worker's feet, by many devices at a time.
    for (int round = 0; round < 300; ++round)
    {
        if (round % 2 == 0)
        {
            for (int i = 0; i < 40; ++i)
                midi.plugInOutput ("Other " + juce::String (i));

            midi.plugIn ("Orbitick MIDI 1");
        }
        else
        {
            midi.unplug ("Orbitick MIDI 1");

            for (int i = 0; i < 40; ++i)
                midi.unplug ("Other " + juce::String (i));
        }

        link.refreshDeviceLists();
        pumpFor (1);
    }

    midi.plugIn ("Orbitick MIDI 1");
    link.refreshDeviceLists();
    const auto searchesBefore = searches.load();
    // Two more searches have to start, so that at least one ran wholly after the final refresh.
    EXPECT_TRUE (pumpUntil ([&] { return searches > searchesBefore + 1; }, 2000));
    stop = true;
    worker.join();

    EXPECT_GT (hits, 0);
    EXPECT_TRUE (link.findDevice());
    EXPECT_EQ (link.midiOutput->getDeviceInfo().name, "Orbitick MIDI 1");

    // Every port a search opened was closed again by the next one.
    EXPECT_EQ (midi.getNumOpens() - midi.getNumCloses(), midi.getNumOpenPorts());
    EXPECT_EQ (midi.getNumOpenPorts(), 2);
}
