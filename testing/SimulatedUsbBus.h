// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SimulatedBootloader.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** The simulated USB bus behind the libusb double: the devices plugged in, the
    failures to inject into libusb's set-up calls, and a record of every call and
    every frame in wire order. Tests link the double in place of libusb and drive
    the bus through this class; the program under test cannot tell the difference.
*/
class SimulatedUsbBus
{
public:
    static SimulatedUsbBus& get();

    /** Unplugs everything, clears the record and every injected failure. */
    void reset();

    /** Plugs a device in at the end of libusb's device list, on bus 1 at a port of its
        own (the same port each time the same device is plugged in again) and with a new
        device address, as enumeration gives it.
    */
    void attach (std::shared_ptr<SimulatedBootloader> device, uint16_t vendorId = 0x28e9, uint16_t productId = 0xa1e4);
    void detach (const std::shared_ptr<SimulatedBootloader>& device);
    bool isAttached (const std::shared_ptr<SimulatedBootloader>& device) const;

    struct Frame
    {
        std::vector<uint8_t> bytes;
        int writeResult = 0;
        int readResult = 0; // meaningful when writeResult is 0
        uint32_t reply = 0; // what the host read after this frame (the last read, if several)
        bool replied = false;
        uint32_t answer = 0; // what the device answered to this frame, whenever that reached the IN endpoint
        bool answered = false;
    };

    std::vector<std::string> calls() const; // "init", "open", "get_configuration", "set_configuration 1", "claim 0", "release 0", "close", "exit"
    std::vector<Frame> frames() const;      // every OUT transfer attempted, in order
    size_t frameCount() const;
    int openHandles() const;
    int deviceListsTaken() const; // libusb_get_device_list calls since the record was cleared
    void clearRecord();

    // Failures injected into the set-up calls; 0 means the call succeeds.
    void setInitResult (int result);
    void setOpenResult (int result);
    void setClaimResult (int result);
    void setSetConfigurationResult (int result);
    void setActiveConfiguration (int configuration);

    /** How long the system still lists a device pulled out as WinUSB reports it, after
        its first failed transfer (Windows drops the device node some hundreds of
        milliseconds later). 0: it leaves the list in the same instant.
    */
    void setUnlistDelay (std::chrono::milliseconds delay);

    /** Off by default, so that the tests do not wait: a read the device leaves
        unanswered returns at once. On, it returns when its time-out has passed, as on a
        real bus, for the figures of what waiting on the device costs.
    */
    void setTimeoutsTakeTheirTime (bool takeTheirTime);

    // --- used by the double's C functions ---
    struct Slot;
    struct Handle;
    std::mutex& mutex() const { return lock; }

private:
    SimulatedUsbBus() = default;
    friend struct LibusbDoubleAccess;

    mutable std::mutex lock;
    std::vector<std::shared_ptr<Slot>> slots;
    std::vector<std::string> callRecord;
    std::vector<Frame> frameRecord;
    int initResult = 0, openResult = 0, claimResult = 0, setConfigurationResult = 0, activeConfiguration = 1;
    int handlesOpen = 0;
    int deviceLists = 0;
    std::chrono::milliseconds unlistDelay { defaultUnlistDelayMs };
    bool timeoutsTakeTime = false;
    std::map<const void*, uint8_t> portOfDevice;
    uint8_t nextAddress = 2;

public:
    static constexpr int defaultUnlistDelayMs = 300;
};
