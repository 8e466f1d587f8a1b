// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SimulatedBootloader.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

/** What the USB gadget device saw and ended with, written to a folder that the
    host reads after the guest has powered off.

    Files in the folder:
    - events.tsv: one line per device event (plugged, configured, unplugged, restart,
      instrument bound ...), microseconds of the guest's monotonic clock, flushed at
      once so that the scenario scripts can wait for a line;
    - frames.tsv: one line per OUT frame: index, time, command code, size, reply, fault;
    - frames.bin: the frames themselves (a size byte, then the bytes), for replaying;
    - state.txt and flash.bin: what the device holds at the end.
*/
class DeviceRecorder
{
public:
    explicit DeviceRecorder (std::string folder);
    ~DeviceRecorder();

    static int64_t nowMicroseconds();

    void event (const std::string& name, const std::string& detail = {});

    void frame (int64_t timeMicroseconds, const uint8_t* bytes, size_t size,
                const SimulatedBootloader::Outcome& outcome);

    /** Writes the frame log, state.txt and flash.bin; called once at the end. */
    void writeFinalState (const SimulatedBootloader::State& state, int setConfigurationRequests, bool deviceWasPresent);

    const std::string& getFolder() const { return folder; }

private:
    struct Frame
    {
        int64_t time;
        std::vector<uint8_t> bytes;
        SimulatedBootloader::Outcome outcome;
    };

    std::string folder;
    std::mutex lock;
    FILE* events = nullptr;
    std::vector<Frame> frames;
};
