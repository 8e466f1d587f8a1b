// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FakeMidiSystem.h"

#include <atomic>

// Shared by the fixture and every port it opened; held through shared_ptr so the installed calls
// and port calls reach it by weak_ptr and do nothing once the fixture is gone.
struct FakeMidiSystem::State
{
    // One call into the service, from its beginning to its end (see watchForOverlaps).
    struct Call
    {
        // Entering counts the call as begun and under way; a call that finds another already under
        // way is an overlap. Unless watching is off or this is the message thread, the call then
        // holds itself open until another call begins or the window passes, widening the time in
        // which two calls can meet.
        explicit Call (State& s) : state (s)
        {
            const auto begun = ++state.callsBegun;

            if (state.callsUnderWay++ > 0)
                ++state.overlaps;

            const auto window = state.overlapWindowMs.load();

            if (window <= 0 || juce::MessageManager::existsAndIsCurrentThread())
                return;

            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) window;

            // With a 50 ms window, a call that was the 7th to begin waits until callsBegun reaches
            // 8 or 50 ms pass, whichever comes first.
            while (state.callsBegun == begun && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (1);
        }

        // Each use declares the Call before the lock, so the call stays counted as under way until
        // after the lock is released.
        ~Call() { --state.callsUnderWay; }

        State& state;
    };

    // Atomic because they are changed before the lock is taken and read by watchForOverlaps and
    // getNumOverlaps without it.
    std::atomic<int> callsBegun { 0 }, callsUnderWay { 0 }, overlaps { 0 }, overlapWindowMs { 0 };

    // An open input's callback, under the port number its close uses to remove this entry.
    struct OpenInput
    {
        int port;
        juce::String name;
        juce::MidiInputCallback* callback;
    };

    // Called with the lock held.
    void closed (const juce::String& what)
    {
        // Keeps the log, the close count and the open-port count in step for outputs and inputs
        // alike.
        log.add ("close " + what);
        ++closes;
        --openPorts;
    }

    std::unique_ptr<MidiPort> open (const std::shared_ptr<State>& self, bool isOutput,
                                    const juce::String& identifier, juce::MidiInputCallback* callback)
    {
        // Counted before the lock is taken, so an overlap is seen even when the lock would make
        // the two calls wait on each other.
        const Call call (*this);
        const juce::ScopedLock sl (lock);
        const auto& devices = isOutput ? outputs : inputs;
        const auto& failing = isOutput ? failingOutputs : failingInputs;
        const auto kind = juce::String (isOutput ? "output " : "input ");

        // Looked up by identifier, not by name: an identifier from before an unplug is no longer
        // listed, so opening it fails like a refused device.
        const auto* device = std::find_if (devices.begin(), devices.end(),
                                           [&] (const auto& d) { return d.identifier == identifier; });

        if (device == devices.end())
        {
            log.add ("open " + kind + identifier + " failed");
            return {};
        }

        // A copy, so the port and its calls keep the device's name after an unplug changes the
        // lists.
        const auto info = *device;

        // Refusal goes by name, so a failing device keeps failing under every new identifier it
        // gets when plugged in again.
        if (failing.contains (info.name))
        {
            log.add ("open " + kind + info.name + " failed");
            return {};
        }

        log.add ("open " + kind + info.name);
        ++opens;
        ++openPorts;

        MidiPort::StandInCalls calls;
        const std::weak_ptr<State> weakSelf = self; // the port may outlive the fixture

        if (isOutput)
        {
            // A close counts as a service call for overlaps too, and does nothing once the fixture
            // is gone.
            calls.close = [weakSelf, info] {
                if (auto s = weakSelf.lock())
                {
                    const Call underWay (*s);
                    const juce::ScopedLock l (s->lock);
                    s->closed ("output " + info.name);
                }
            };
        }
        else
        {
            // Port numbers only grow, so closing one input never removes the entry of another
            // input opened on the same device.
            const auto port = nextPort++;
            openInputs.push_back ({ port, info.name, callback });

            // A stop is only logged; it changes no count, and the input stays in openInputs until
            // its close.
            calls.stop = [weakSelf, info] {
                if (auto s = weakSelf.lock())
                {
                    const Call underWay (*s);
                    const juce::ScopedLock l (s->lock);
                    s->log.add ("stop input " + info.name);
                }
            };

            calls.close = [weakSelf, info, port] {
                if (auto s = weakSelf.lock())
                {
                    const Call underWay (*s);
                    const juce::ScopedLock l (s->lock);
                    s->closed ("input " + info.name);
                    s->openInputs.erase (std::remove_if (s->openInputs.begin(), s->openInputs.end(),
                                                         [port] (const auto& o) { return o.port == port; }),
                                         s->openInputs.end());
                }
            };
        }

        return std::make_unique<MidiPort> (info, std::move (calls));
    }

    void add (bool isOutput, const juce::String& name)
    {
        const juce::ScopedLock sl (lock);
        // One counter serves outputs and inputs, so plugIn ("X") on a fresh fixture gives
        // "fake-out-1" and then "fake-in-2".
        const auto identifier = juce::String (isOutput ? "fake-out-" : "fake-in-") + juce::String (nextIdentifier++);
        (isOutput ? outputs : inputs).add ({ name, identifier });
    }

    juce::String identifierOf (bool isOutput, const juce::String& name) const
    {
        const juce::ScopedLock sl (lock);

        // The first device of that name in the list; an empty string when none is listed.
        for (const auto& d : (isOutput ? outputs : inputs))
            if (d.name == name)
                return d.identifier;

        return {};
    }

    static void setFails (juce::StringArray& failing, const juce::String& name, bool shouldFail)
    {
        // addIfNotAlreadyThere keeps the name at most once, so a single call with false makes the
        // device open again.
        if (shouldFail)
            failing.addIfNotAlreadyThere (name);
        else
            failing.removeString (name);
    }

    juce::CriticalSection lock;
    juce::Array<juce::MidiDeviceInfo> inputs, outputs;
    juce::StringArray failingOutputs, failingInputs;
    std::vector<OpenInput> openInputs;
    juce::StringArray log;
    int nextIdentifier = 1, nextPort = 1;
    int opens = 0, closes = 0, openPorts = 0;
};

//==============================================================================
FakeMidiSystem::FakeMidiSystem()
    : state (std::make_shared<State>())
{
    // A call that was already under way when the fixture went finds no devices.
    MidiSystem::Calls calls;
    const std::weak_ptr<State> weakState = state;

    // Returns a copy of the list taken under the lock, so the caller's list does not change with
    // later plug-ins or unplugs.
    calls.getAvailableInputs = [weakState]() -> MidiSystem::DeviceList {
        if (auto s = weakState.lock())
        {
            const State::Call call (*s);
            const juce::ScopedLock sl (s->lock);
            return s->inputs;
        }

        return {};
    };

    calls.getAvailableOutputs = [weakState]() -> MidiSystem::DeviceList {
        if (auto s = weakState.lock())
        {
            const State::Call call (*s);
            const juce::ScopedLock sl (s->lock);
            return s->outputs;
        }

        return {};
    };

    calls.openOutput = [weakState] (const juce::String& identifier) -> std::unique_ptr<MidiPort> {
        if (auto s = weakState.lock())
            return s->open (s, true, identifier, nullptr);

        return {};
    };

    calls.openInput = [weakState] (const juce::String& identifier, juce::MidiInputCallback& callback) -> std::unique_ptr<MidiPort> {
        if (auto s = weakState.lock())
            return s->open (s, false, identifier, &callback);

        return {};
    };

    // From here on MidiSystem's lists and opens come from these calls instead of JUCE's.
    MidiSystem::install (std::move (calls));
}

FakeMidiSystem::~FakeMidiSystem()
{
    // JUCE's calls go back before the state is released; a port that outlives the fixture then
    // finds only an expired pointer in its calls.
    MidiSystem::restoreJuce();
}

void FakeMidiSystem::plugIn (const juce::String& name)
{
    // Output first, so on a fresh fixture its identifier takes the lower number.
    plugInOutput (name);
    plugInInput (name);
}

void FakeMidiSystem::plugInOutput (const juce::String& name) { state->add (true, name); }
void FakeMidiSystem::plugInInput (const juce::String& name) { state->add (false, name); }

void FakeMidiSystem::unplug (const juce::String& name)
{
    const juce::ScopedLock sl (state->lock);
    // Only the lists change: openInputs, the counts and the ports already open are left alone.
    state->outputs.removeIf ([&] (const auto& d) { return d.name == name; });
    state->inputs.removeIf ([&] (const auto& d) { return d.name == name; });
}

void FakeMidiSystem::setOutputOpenFails (const juce::String& name, bool shouldFail)
{
    const juce::ScopedLock sl (state->lock);
    State::setFails (state->failingOutputs, name, shouldFail);
}

void FakeMidiSystem::setInputOpenFails (const juce::String& name, bool shouldFail)
{
    const juce::ScopedLock sl (state->lock);
    State::setFails (state->failingInputs, name, shouldFail);
}

int FakeMidiSystem::getNumOpens() const
{
    const juce::ScopedLock sl (state->lock);
    return state->opens;
}

int FakeMidiSystem::getNumCloses() const
{
    const juce::ScopedLock sl (state->lock);
    return state->closes;
}

int FakeMidiSystem::getNumOpenPorts() const
{
    const juce::ScopedLock sl (state->lock);
    return state->openPorts;
}

juce::StringArray FakeMidiSystem::getLog() const
{
    const juce::ScopedLock sl (state->lock);
    return state->log;
}

void FakeMidiSystem::clearLog()
{
    const juce::ScopedLock sl (state->lock);
    state->log.clear();
}

void FakeMidiSystem::watchForOverlaps (int windowMs)
{
    // Reset before the window is set, so overlaps counted earlier do not carry into this watch.
    state->overlaps = 0;
    state->overlapWindowMs = windowMs;
}

int FakeMidiSystem::getNumOverlaps() const
{
    // Read without the lock, as the counter is atomic.
    return state->overlaps;
}

juce::MidiInputCallback* FakeMidiSystem::getInputCallback (const juce::String& name) const
{
    const juce::ScopedLock sl (state->lock);

    // The first open input of that name, so with two open the earlier one's callback is returned.
    for (const auto& o : state->openInputs)
        if (o.name == name)
            return o.callback;

    return nullptr;
}

juce::String FakeMidiSystem::getOutputIdentifier (const juce::String& name) const { return state->identifierOf (true, name); }
juce::String FakeMidiSystem::getInputIdentifier (const juce::String& name) const { return state->identifierOf (false, name); }
