// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "links/MidiSystem.h"

#include "links/SupportLogLine.h"

#include <atomic>

#if JUCE_LINUX && JUCE_ALSA
 #include <alsa/asoundlib.h>

 #include <cstdarg>
 #include <cstdio>
#endif

namespace
{
    // The one gate to the MIDI service (see MidiSystem). Recursive, so that a port
    // closed from inside a call does not wait on itself.
    juce::CriticalSection& serviceLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }
}

MidiPort::MidiPort (std::unique_ptr<juce::MidiOutput> juceOutput)
    : info (juceOutput->getDeviceInfo()),
      output (std::move (juceOutput))
{
}

MidiPort::MidiPort (std::unique_ptr<juce::MidiInput> juceInput)
    : info (juceInput->getDeviceInfo()),
      input (std::move (juceInput))
{
}

MidiPort::MidiPort (const juce::MidiDeviceInfo& deviceInfo, StandInCalls calls)
    : info (deviceInfo),
      standIn (std::move (calls))
{
}

MidiPort::~MidiPort()
{
    const juce::ScopedLock sl (serviceLock());

    // JUCE's port objects stop and close themselves when deleted.
    input.reset();
    output.reset();

    if (standIn.close != nullptr)
        standIn.close();
}

void MidiPort::stop()
{
    const juce::ScopedLock sl (serviceLock());

    if (input != nullptr)
        input->stop();

    if (standIn.stop != nullptr)
        standIn.stop();
}

//==============================================================================
namespace
{
    // True from a failed reading of the device lists to the next good one: the log
    // gets the first failure of each such spell, not a line every 200 ms.
    using FailureSpell = std::shared_ptr<std::atomic<bool>>;

   #if JUCE_LINUX && JUCE_ALSA
    // ALSA prints its errors to stderr. Without a sequencer (no /dev/snd/seq) every
    // reading of JUCE's device lists fails, and the list watcher reads them five times
    // a second. The process takes ALSA's errors instead: one that happens during a
    // reading is kept for that reading (the first of them, the cause); any other goes
    // to the log. Nothing is remembered about the sequencer itself, so each reading
    // tries it again and one that appears later is found.
    thread_local juce::String* errorOfThisReading = nullptr;

    void takeAlsaError (const char* file, int line, const char* function, int err, const char* format, ...)
    {
        char message[512];
        va_list args;
        va_start (args, format);
        std::vsnprintf (message, sizeof (message), format, args);
        va_end (args);

        // As ALSA itself would have printed it.
        auto text = "ALSA lib " + juce::String (file) + ":" + juce::String (line) + ":(" + juce::String (function) + ") "
                  + juce::String (message);

        if (err != 0)
            text << ": " << snd_strerror (err);

        if (errorOfThisReading == nullptr)
            writeSupportLogLine (text);
        else if (errorOfThisReading->isEmpty())
            *errorOfThisReading = text;
    }

    void takeAlsaErrorsForTheProcess()
    {
        static const bool installed = [] { snd_lib_error_set_handler (takeAlsaError); return true; }();
        juce::ignoreUnused (installed);
    }

    MidiSystem::DeviceList readDeviceList (MidiSystem::DeviceList (*read)(), const FailureSpell& failing)
    {
        juce::String error;
        errorOfThisReading = &error;
        auto list = read();
        errorOfThisReading = nullptr;

        // A spell begins with a line in the log; while no logger is installed yet
        // (early at start-up), the next failed reading tries again.
        if (error.isEmpty())
            *failing = false;
        else if (juce::Logger::getCurrentLogger() != nullptr && ! failing->exchange (true))
            writeSupportLogLine ("The MIDI device lists could not be read: " + error);

        return list;
    }
   #else
    // Elsewhere the MIDI service reports nothing on stderr.
    void takeAlsaErrorsForTheProcess() {}

    MidiSystem::DeviceList readDeviceList (MidiSystem::DeviceList (*read)(), const FailureSpell&)
    {
        return read();
    }
   #endif

    MidiSystem::Calls makeJuceCalls()
    {
        takeAlsaErrorsForTheProcess();

        // One spell for both lists: a reading fails for both or for neither.
        auto failing = std::make_shared<FailureSpell::element_type> (false);

        MidiSystem::Calls calls;
        calls.getAvailableInputs = [failing] { return readDeviceList (juce::MidiInput::getAvailableDevices, failing); };
        calls.getAvailableOutputs = [failing] { return readDeviceList (juce::MidiOutput::getAvailableDevices, failing); };

        calls.openOutput = [] (const juce::String& identifier) -> std::unique_ptr<MidiPort> {
            if (auto output = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<MidiPort> (std::move (output));

            return {};
        };

        calls.openInput = [] (const juce::String& identifier, juce::MidiInputCallback& callback) -> std::unique_ptr<MidiPort> {
            if (auto input = juce::MidiInput::openDevice (identifier, &callback))
                return std::make_unique<MidiPort> (std::move (input));

            return {};
        };

        return calls;
    }

    struct InstalledCalls
    {
        juce::SpinLock lock;
        std::shared_ptr<const MidiSystem::Calls> calls = std::make_shared<const MidiSystem::Calls> (makeJuceCalls());
        bool usingJuce = true;
    };

    InstalledCalls& installed()
    {
        static InstalledCalls instance;
        return instance;
    }

    void installCalls (MidiSystem::Calls calls, bool usingJuce)
    {
        auto newCalls = std::make_shared<const MidiSystem::Calls> (std::move (calls));

        auto& i = installed();
        const juce::SpinLock::ScopedLockType sl (i.lock);
        std::swap (i.calls, newCalls);
        i.usingJuce = usingJuce;
        // The old set goes after the lock, with the last call still running on it.
    }

    // A call runs on its own reference, so that replacing the set never pulls the
    // functions from under a call in progress on another thread.
    std::shared_ptr<const MidiSystem::Calls> callsInForce()
    {
        auto& i = installed();
        const juce::SpinLock::ScopedLockType sl (i.lock);
        return i.calls;
    }
}

void MidiSystem::install (Calls calls)
{
    installCalls (std::move (calls), false);
}

MidiSystem::Calls MidiSystem::juceCalls()
{
    return makeJuceCalls();
}

void MidiSystem::restoreJuce()
{
    installCalls (makeJuceCalls(), true);
}

bool MidiSystem::isUsingJuce()
{
    auto& i = installed();
    const juce::SpinLock::ScopedLockType sl (i.lock);
    return i.usingJuce;
}

MidiSystem::DeviceList MidiSystem::getAvailableInputs()
{
    const auto calls = callsInForce();
    const juce::ScopedLock sl (serviceLock());
    return calls->getAvailableInputs();
}

MidiSystem::DeviceList MidiSystem::getAvailableOutputs()
{
    const auto calls = callsInForce();
    const juce::ScopedLock sl (serviceLock());
    return calls->getAvailableOutputs();
}

std::unique_ptr<MidiPort> MidiSystem::openOutput (const juce::String& identifier)
{
    const auto calls = callsInForce();
    const juce::ScopedLock sl (serviceLock());
    return calls->openOutput (identifier);
}

std::unique_ptr<MidiPort> MidiSystem::openInput (const juce::String& identifier, juce::MidiInputCallback& callback)
{
    const auto calls = callsInForce();
    const juce::ScopedLock sl (serviceLock());
    return calls->openInput (identifier, callback);
}
