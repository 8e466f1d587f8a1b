// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "DeviceRecorder.h"
#include "SimulatedBootloader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** The simulated bootloader as a real USB device, through gadgetfs on a USB device
    controller (dummy_hcd in the test guest).

    It shows up as 28e9:a1e4 at full speed with one vendor-specific interface 0 and
    exactly the bulk endpoints 0x01 (OUT) and 0x81 (IN), 64 bytes each. gadgetfs lets
    user space pick the controller's endpoints by name and takes the descriptors as
    written, which is what keeps those addresses (FunctionFS would renumber them).

    Every OUT frame goes to SimulatedBootloader::receive; its Outcome decides what
    the host sees: the reply word, no reply at all (the host's read times out), a
    two-byte reply, a reply that comes late (see lateReplyDelay), or the device
    leaving the bus, without a reply, as if its cable were pulled.

    Threads: one serves endpoint 0 (enumeration), one the two bulk endpoints, and
    with late replies a third the IN endpoint. The owner calls plugIn, then
    unplug/replug and leaveBus from its own thread.
*/
class GadgetFsBootloader
{
public:
    GadgetFsBootloader (SimulatedBootloader& model, DeviceRecorder& recorder, std::string gadgetFsFolder);
    ~GadgetFsBootloader();

    /** Writes the descriptors: the controller connects and the host enumerates.
        Also plugs the device back in after leaveBus; the model keeps its state. */
    bool plugIn();

    /** Gives the controller up: the host sees the device go, as when its cable is
        pulled or when the bootloader jumps to the normal firmware. */
    void leaveBus (const char* why);

    /** How the device is unplugged, by a fault or by the owner.
        - hostPort: the host's hub switches the port off. The kernel drops the device
          at once, so the transfer under way and every later one fail as "no device".
        - deviceLeaves: the device drops off the bus by itself, as a pulled cable does.
          The host controller fails the transfer under way (and any sent before the
          hub has noticed) as a protocol error, libusb's "I/O error"; only then does
          the kernel drop the device. */
    enum class UnplugStyle
    {
        hostPort,
        deviceLeaves
    };
    UnplugStyle unplugStyle = UnplugStyle::hostPort;

    /** How long the device is busy with a frame that the model answers with the
        lateReply fault before its reply is ready, counted from the frame's arrival.

        Longer than the host's read time-out, that reply is still in the device when
        the host has given up on it and sent its next frame. A device's endpoints are
        two buffers: the next frame is taken while the late reply waits to go out, and
        the replies leave in the order they were made, each when the host next reads,
        so the late one comes ahead of the next frame's and every reply after it is one
        frame behind until the host reads one more than it sends. Only a bus reset or
        the device leaving the bus empties the IN endpoint: a reply the host never
        reads waits for the next program that opens the device.

        With a delay, a thread of its own serves the IN endpoint from a queue. Zero
        (the default): every reply is written by the thread that read its frame, as
        soon as it is made, and the next frame is read only once the host has read
        that reply.
    */
    std::chrono::milliseconds lateReplyDelay { 0 };

    void unplug();
    void replug();

    /** Powers a host port that unplug switched off again, without plugging in. */
    void restoreHostPort();

    bool isOnBus() const { return ep0 >= 0; }
    bool restartWasRequested() const { return restartRequested; }
    bool unplugWasRequested() const { return unplugRequested; }
    int setConfigurationRequests() const { return setConfigurations; }

    /** The device controller this gadget is bound to, e.g. "dummy_udc.0". */
    const std::string& controllerName() const { return controller; }

private:
    void serveControlEndpoint();
    void handleSetup (const void* setupPacket);
    bool openBulkEndpoints();
    void serveBulkEndpoints();
    void stopBulkThreads();
    void serveInEndpoint();
    bool writeReply (const uint8_t* bytes, size_t size);
    bool switchHostPort (bool on);

    SimulatedBootloader& model;
    DeviceRecorder& recorder;
    std::string folder, controller, hostPortDisable;

    int ep0 = -1, bulkOut = -1, bulkIn = -1;
    std::thread controlThread, bulkThread, inThread;

    // The IN endpoint's replies, oldest first, when a thread of its own serves it.
    struct PendingReply
    {
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point readyAt;
        int frameIndex = -1; // for a late reply: the frame it answers
        bool restartAfter = false;
    };
    std::mutex inLock;
    std::condition_variable inChanged;
    std::deque<PendingReply> inQueue;
    std::atomic<bool> stopping { false }, restartRequested { false }, unplugRequested { false };
    std::atomic<int> setConfigurations { 0 };
};
