#include "links/MidiDeviceListWatcher.h"

#include "links/MidiSystem.h"

struct MidiDeviceListWatcher::Subscription
{
    virtual ~Subscription() = default;
};

// Compares whole readings, names and identifiers: a device unplugged and plugged
// back between two readings comes back under a new identifier, and counts as a change.
struct MidiDeviceListWatcher::ListPoller final : public Subscription,
                                                 private juce::Timer
{
    explicit ListPoller (std::function<void()> onChange)
        : callback (std::move (onChange)),
          inputs (MidiSystem::getAvailableInputs()),
          outputs (MidiSystem::getAvailableOutputs())
    {
        startTimer (pollIntervalMs);
    }

    ~ListPoller() override
    {
        stopTimer();
    }

    void timerCallback() override
    {
        auto newInputs = MidiSystem::getAvailableInputs();
        auto newOutputs = MidiSystem::getAvailableOutputs();

        if (newInputs == inputs && newOutputs == outputs)
            return;

        inputs = std::move (newInputs);
        outputs = std::move (newOutputs);
        callback();
    }

    std::function<void()> callback;
    MidiSystem::DeviceList inputs, outputs;
};

#if JUCE_VERSION >= 0x070006
struct MidiDeviceListWatcher::JuceConnection final : public Subscription
{
    explicit JuceConnection (std::function<void()> onChange)
        : connection (juce::MidiDeviceListConnection::make (std::move (onChange)))
    {
    }

    juce::MidiDeviceListConnection connection;
};
#endif

//==============================================================================
MidiDeviceListWatcher::MidiDeviceListWatcher() noexcept = default;

MidiDeviceListWatcher::MidiDeviceListWatcher (std::unique_ptr<Subscription> s) noexcept
    : subscription (std::move (s))
{
}

MidiDeviceListWatcher::MidiDeviceListWatcher (MidiDeviceListWatcher&&) noexcept = default;
MidiDeviceListWatcher& MidiDeviceListWatcher::operator= (MidiDeviceListWatcher&&) noexcept = default;
MidiDeviceListWatcher::~MidiDeviceListWatcher() = default;

MidiDeviceListWatcher MidiDeviceListWatcher::make (std::function<void()> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

   #if JUCE_VERSION >= 0x070006
    if (MidiSystem::isUsingJuce())
        return MidiDeviceListWatcher (std::make_unique<JuceConnection> (std::move (callback)));
   #endif

    return MidiDeviceListWatcher (std::make_unique<ListPoller> (std::move (callback)));
}

void MidiDeviceListWatcher::reset() noexcept
{
    subscription.reset();
}
