#include "links/MidiSystem.h"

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
    // JUCE's port objects stop and close themselves when deleted.
    input.reset();
    output.reset();

    if (standIn.close != nullptr)
        standIn.close();
}

void MidiPort::stop()
{
    if (input != nullptr)
        input->stop();

    if (standIn.stop != nullptr)
        standIn.stop();
}

//==============================================================================
namespace
{
    MidiSystem::Calls makeJuceCalls()
    {
        MidiSystem::Calls calls;
        calls.getAvailableInputs = [] { return juce::MidiInput::getAvailableDevices(); };
        calls.getAvailableOutputs = [] { return juce::MidiOutput::getAvailableDevices(); };

        calls.openOutput = [] (const juce::String& identifier) -> std::unique_ptr<MidiPort>
        {
            if (auto output = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<MidiPort> (std::move (output));

            return {};
        };

        calls.openInput = [] (const juce::String& identifier, juce::MidiInputCallback& callback) -> std::unique_ptr<MidiPort>
        {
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
    return callsInForce()->getAvailableInputs();
}

MidiSystem::DeviceList MidiSystem::getAvailableOutputs()
{
    return callsInForce()->getAvailableOutputs();
}

std::unique_ptr<MidiPort> MidiSystem::openOutput (const juce::String& identifier)
{
    return callsInForce()->openOutput (identifier);
}

std::unique_ptr<MidiPort> MidiSystem::openInput (const juce::String& identifier, juce::MidiInputCallback& callback)
{
    return callsInForce()->openInput (identifier, callback);
}
