#pragma once

#include "SimulatedBootloader.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

/** Holds the simulated device at a chosen frame, before it answers, until the test
    opens the gate: a run stopped at a known point of its road, however fast or slow
    the machine is. Frames are counted from 1, from when the gate is set up.

    The device's hook keeps the gate's state alive, so the gate may go before the
    device does; going, it opens. A worker is never held longer than a minute, so a
    test that fails before opening cannot hang.
*/
class FrameGate
{
public:
    FrameGate (SimulatedBootloader& device, size_t frameToHold) : shared (std::make_shared<Shared>())
    {
        device.onFrame = [state = shared, frameToHold] (const uint8_t*, size_t) {
            std::unique_lock<std::mutex> guard (state->lock);

            if (++state->frames != frameToHold)
                return;

            state->reached = true;
            state->changed.notify_all();
            state->changed.wait_for (guard, std::chrono::minutes (1), [&] { return state->opened; });
        };
    }

    ~FrameGate() { open(); }

    /** True once the device holds the chosen frame (and stays true after opening). */
    bool hasReached() const
    {
        std::lock_guard<std::mutex> guard (shared->lock);
        return shared->reached;
    }

    /** Frames that reached the device, the held one included. */
    size_t frames() const
    {
        std::lock_guard<std::mutex> guard (shared->lock);
        return shared->frames;
    }

    void open()
    {
        std::lock_guard<std::mutex> guard (shared->lock);
        shared->opened = true;
        shared->changed.notify_all();
    }

private:
    struct Shared
    {
        std::mutex lock;
        std::condition_variable changed;
        size_t frames = 0;
        bool reached = false, opened = false;
    };

    std::shared_ptr<Shared> shared;
};
