// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SimulatedBootloader.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/** Holds a worker at a chosen arrival until the test opens the gate: a run stopped at
    a known point of its road, however fast or slow the machine is. The worker calls
    the function that arrival() gives at each point it passes; the chosen one (counted
    from 1) waits there.

    That function keeps the gate's state alive, so the gate may go before whatever
    calls it; going, it opens. A worker is never held longer than a minute, so a test
    that fails before opening cannot hang.
*/
class HoldGate
{
public:
    explicit HoldGate (size_t arrivalToHold) : shared (std::make_shared<Shared>())
    {
        shared->arrivalToHold = arrivalToHold;
    }

    ~HoldGate() { open(); }

    std::function<void()> arrival() const
    {
        return [state = shared] {
            std::unique_lock<std::mutex> guard (state->lock);

            if (++state->arrivals != state->arrivalToHold)
                return;

            state->reached = true;
            state->changed.notify_all();
            state->changed.wait_for (guard, std::chrono::minutes (1), [&] { return state->opened; });
        };
    }

    /** True once the worker is held at the chosen arrival (and stays true after opening). */
    bool hasReached() const
    {
        std::lock_guard<std::mutex> guard (shared->lock);
        return shared->reached;
    }

    /** Arrivals so far, the held one included. */
    size_t arrivals() const
    {
        std::lock_guard<std::mutex> guard (shared->lock);
        return shared->arrivals;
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
        size_t arrivalToHold = 0, arrivals = 0;
        bool reached = false, opened = false;
    };

    std::shared_ptr<Shared> shared;
};

/** A gate at the simulated device's frames: it holds the chosen frame before the
    device answers it. Frames are counted from when the gate is set up.
*/
class FrameGate : public HoldGate
{
public:
    FrameGate (SimulatedBootloader& device, size_t frameToHold) : HoldGate (frameToHold)
    {
        device.onFrame = [arrive = arrival()] (const uint8_t*, size_t) { arrive(); };
    }
};
