// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The libusb double: libusb's C functions with libusb's exact signatures, over the
// simulated bus. Linked into the tests in place of libusb, and built as a shared
// library that can be preloaded into the unmodified program.

#include "SimulatedUsbBus.h"

#include "links/LittleEndian.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

struct SimulatedUsbBus::Slot
{
    std::shared_ptr<SimulatedBootloader> device;
    uint16_t vendorId = 0, productId = 0;
    bool attached = true;

    // Where enumeration put it: the bus, the hub ports from the root, the address.
    uint8_t busNumber = 1, port = 1, address = 1;

    // The device's side of the bulk endpoints, which outlives any handle: a FIFO, in
    // which a reply nobody read stays ahead of the next one.
    struct Packet
    {
        std::vector<uint8_t> bytes;
        int code = -1;                                                               // of the frame it answers
        SimulatedBootloader::FaultKind fault = SimulatedBootloader::FaultKind::none; // ioError, disconnectOnRead, persistentHalt: no data, the read fails
        int emptyReadsBefore = 0;                                                    // reads that find the device still busy (NAK until their time-out) before it is ready
        bool readyOnClose = false;                                                   // ready only once the handle that sent its frame is closed
        int failsFirstReadWith = 0;                                                  // a libusb error for the first read that meets it; the packet stays
    };

    std::deque<Packet> inPackets; // what the IN endpoint holds, or will hold, for the host to read
    bool inHalted = false, outHalted = false;
    bool goneAsWinUsbReports = false;                 // transfers on its handles fail with LIBUSB_ERROR_IO
    std::chrono::steady_clock::time_point unlistedAt; // when a device gone as WinUSB reports it leaves the list
    libusb_device_handle* claimedBy = nullptr;
    int handlesOpen = 0;
};

struct libusb_device
{
    std::shared_ptr<SimulatedUsbBus::Slot> slot;
    int references = 1;
};

struct libusb_device_handle
{
    std::shared_ptr<SimulatedUsbBus::Slot> slot;
    bool claimed = false;
    libusb_device device { slot, 1 }; // what libusb_get_device returns
};

struct LibusbDoubleAccess
{
    static SimulatedUsbBus& bus() { return SimulatedUsbBus::get(); }
    static std::vector<std::shared_ptr<SimulatedUsbBus::Slot>>& slots() { return bus().slots; }
    static void record (std::string call) { bus().callRecord.push_back (std::move (call)); }
    static std::vector<SimulatedUsbBus::Frame>& frames() { return bus().frameRecord; }
    static int& handlesOpen() { return bus().handlesOpen; }
    static int& deviceLists() { return bus().deviceLists; }
    static int initResult() { return bus().initResult; }
    static int openResult() { return bus().openResult; }
    static int claimResult() { return bus().claimResult; }
    static int setConfigurationResult() { return bus().setConfigurationResult; }
    static int& activeConfiguration() { return bus().activeConfiguration; }
    static std::chrono::milliseconds unlistDelay() { return bus().unlistDelay; }
    static bool timeoutsTakeTheirTime() { return bus().timeoutsTakeTime; }
};

using Access = LibusbDoubleAccess;

namespace
{
    // The device leaves the bus: its handles fail from now on and libusb lists it no more.
    // Called with the bus locked.
    void unplug (const std::shared_ptr<SimulatedUsbBus::Slot>& slot)
    {
        slot->attached = false;
        auto& slots = Access::slots();
        slots.erase (std::remove (slots.begin(), slots.end(), slot), slots.end());
    }

    // The device is pulled out as Windows reports it: its handles fail from now on with
    // LIBUSB_ERROR_IO, but the system lists it until it drops the device node, some time
    // after the first failed transfer. Called with the bus locked.
    void unplugAsWinUsbReports (const std::shared_ptr<SimulatedUsbBus::Slot>& slot)
    {
        slot->goneAsWinUsbReports = true;
        slot->attached = false;
        slot->unlistedAt = std::chrono::steady_clock::now() + Access::unlistDelay();

        if (Access::unlistDelay().count() <= 0)
            unplug (slot);
    }

    // Drops from the list the devices whose time to leave it has come. Called with the
    // bus locked.
    void dropUnlisted()
    {
        auto& slots = Access::slots();
        const auto now = std::chrono::steady_clock::now();
        slots.erase (std::remove_if (slots.begin(), slots.end(),
                                     [now] (auto& s) { return ! s->attached && s->goneAsWinUsbReports && now >= s->unlistedAt; }),
                     slots.end());
    }
}

//==============================================================================
SimulatedUsbBus& SimulatedUsbBus::get()
{
    static SimulatedUsbBus bus;
    return bus;
}

void SimulatedUsbBus::reset()
{
    std::lock_guard<std::mutex> guard (lock);

    for (auto& slot : slots)
        slot->attached = false;

    slots.clear();
    callRecord.clear();
    frameRecord.clear();
    deviceLists = 0;
    initResult = openResult = claimResult = setConfigurationResult = 0;
    activeConfiguration = 1;
    unlistDelay = std::chrono::milliseconds (defaultUnlistDelayMs);
    timeoutsTakeTime = false;
    portOfDevice.clear();
    nextAddress = 2;
}

void SimulatedUsbBus::attach (std::shared_ptr<SimulatedBootloader> device, uint16_t vendorId, uint16_t productId)
{
    std::lock_guard<std::mutex> guard (lock);

    // A device plugged in again has long left its port's old entry behind.
    slots.erase (std::remove_if (slots.begin(), slots.end(), [&] (auto& s) { return s->device == device && ! s->attached; }),
                 slots.end());

    auto slot = std::make_shared<Slot>();
    slot->device = std::move (device);
    slot->vendorId = vendorId;
    slot->productId = productId;

    // The same device plugged in again lands in its port, with a new address.
    const auto port = portOfDevice.emplace (slot->device.get(), (uint8_t) (portOfDevice.size() + 1)).first->second;
    slot->port = port;
    slot->address = nextAddress++;
    slots.push_back (slot);
}

void SimulatedUsbBus::detach (const std::shared_ptr<SimulatedBootloader>& device)
{
    std::lock_guard<std::mutex> guard (lock);

    for (auto& slot : slots)
        if (slot->device == device)
            slot->attached = false;

    slots.erase (std::remove_if (slots.begin(), slots.end(), [] (auto& s) { return ! s->attached; }), slots.end());
}

bool SimulatedUsbBus::isAttached (const std::shared_ptr<SimulatedBootloader>& device) const
{
    std::lock_guard<std::mutex> guard (lock);
    return std::any_of (slots.begin(), slots.end(), [&] (auto& s) { return s->device == device && s->attached; });
}

// clang-format off
std::vector<std::string> SimulatedUsbBus::calls() const              { std::lock_guard<std::mutex> g (lock); return callRecord; }
std::vector<SimulatedUsbBus::Frame> SimulatedUsbBus::frames() const  { std::lock_guard<std::mutex> g (lock); return frameRecord; }
size_t SimulatedUsbBus::frameCount() const                           { std::lock_guard<std::mutex> g (lock); return frameRecord.size(); }
int SimulatedUsbBus::openHandles() const                             { std::lock_guard<std::mutex> g (lock); return handlesOpen; }
int SimulatedUsbBus::deviceListsTaken() const                        { std::lock_guard<std::mutex> g (lock); return deviceLists; }
void SimulatedUsbBus::clearRecord()                                  { std::lock_guard<std::mutex> g (lock); callRecord.clear(); frameRecord.clear(); deviceLists = 0; }
void SimulatedUsbBus::setInitResult (int r)                          { std::lock_guard<std::mutex> g (lock); initResult = r; }
void SimulatedUsbBus::setOpenResult (int r)                          { std::lock_guard<std::mutex> g (lock); openResult = r; }
void SimulatedUsbBus::setClaimResult (int r)                         { std::lock_guard<std::mutex> g (lock); claimResult = r; }
void SimulatedUsbBus::setSetConfigurationResult (int r)              { std::lock_guard<std::mutex> g (lock); setConfigurationResult = r; }
void SimulatedUsbBus::setActiveConfiguration (int c)                 { std::lock_guard<std::mutex> g (lock); activeConfiguration = c; }
void SimulatedUsbBus::setUnlistDelay (std::chrono::milliseconds d)   { std::lock_guard<std::mutex> g (lock); unlistDelay = d; }
void SimulatedUsbBus::setTimeoutsTakeTheirTime (bool b)              { std::lock_guard<std::mutex> g (lock); timeoutsTakeTime = b; }
// clang-format on

// The preloaded double reports what the simulated device ended with when the program
// lets libusb go; linked into the tests, there is nothing to report.
#if defined(__linux__)
__attribute__ ((weak)) void writeSimulationReport()
{}
#else
void writeSimulationReport()
{}
#endif

namespace
{
    using Fault = SimulatedBootloader::FaultKind;
    using Packet = SimulatedUsbBus::Slot::Packet;

    // A transfer on a device that has left the bus: Linux says so, WinUSB fails it as an
    // I/O error. Called with the bus locked.
    int goneResult (const SimulatedUsbBus::Slot& slot)
    {
        return slot.goneAsWinUsbReports ? LIBUSB_ERROR_IO : LIBUSB_ERROR_NO_DEVICE;
    }

    SimulatedUsbBus::Frame* lastFrame()
    {
        auto& frames = Access::frames();
        return frames.empty() ? nullptr : &frames.back();
    }

    // A read on the IN endpoint, with the bus locked.
    int readReply (libusb_device_handle* handle, unsigned char* data, int length, int* transferred)
    {
        auto& slot = *handle->slot;
        auto* frame = lastFrame();
        const auto noteRead = [frame] (int result) {
            if (frame != nullptr)
                frame->readResult = result;

            return result;
        };

        if (slot.inHalted)
        {
#if defined(_WIN32)
            slot.inHalted = false; // WinUSB clears an IN endpoint's stall by itself, after the failed read
#endif
            return noteRead (LIBUSB_ERROR_PIPE);
        }

        if (slot.inPackets.empty())
            return noteRead (LIBUSB_ERROR_TIMEOUT); // the device has nothing to say

        auto& front = slot.inPackets.front();

        // The device is still busy with the frame, or its answer is held back: the IN
        // tokens meet NAK until the read times out. The device's busy time passes all
        // the same for the frames whose answers wait behind, so the time-out counts for
        // every packet still being worked on, not only for the one in front.
        if (front.readyOnClose || front.emptyReadsBefore > 0)
        {
            for (auto& packet : slot.inPackets)
                if (packet.emptyReadsBefore > 0)
                    --packet.emptyReadsBefore;

            return noteRead (LIBUSB_ERROR_TIMEOUT);
        }

        // The reply went out but the host took it as broken: the device saw no
        // handshake, so it sends the same packet again at the next IN token.
        if (front.failsFirstReadWith != 0)
        {
            const auto error = std::exchange (front.failsFirstReadWith, 0);

            if (error == LIBUSB_ERROR_PIPE)
            {
                slot.inHalted = true;
#if defined(_WIN32)
                slot.inHalted = false; // WinUSB clears an IN endpoint's stall by itself, after the failed read
#endif
            }

            return noteRead (error);
        }

        auto packet = std::move (front);
        slot.inPackets.pop_front();

        switch (packet.fault)
        {
            case Fault::ioError: return noteRead (LIBUSB_ERROR_IO);

            case Fault::disconnectOnRead:
                unplug (handle->slot);
                return noteRead (LIBUSB_ERROR_NO_DEVICE);

            case Fault::persistentHalt:
                slot.inHalted = true;
                return readReply (handle, data, length, transferred);

            default: break;
        }

        auto size = (int) packet.bytes.size();

        if (size > length)
        {
#if defined(_WIN32)
            // WinUSB, with the partial-read policy libusb sets, hands over what fits and
            // keeps the rest for the next read.
            Packet rest;
            rest.bytes.assign (packet.bytes.begin() + length, packet.bytes.end());
            rest.code = packet.code;
            slot.inPackets.push_front (std::move (rest));
            packet.bytes.resize ((size_t) length);
            size = length;
#else
            // Linux fails the whole read; the packet is gone.
            return noteRead (LIBUSB_ERROR_OVERFLOW);
#endif
        }

        std::memcpy (data, packet.bytes.data(), (size_t) size);
        *transferred = size;

        if (frame != nullptr)
        {
            frame->readResult = 0;
            frame->reply = size >= 4 ? LittleEndian::readWord (data) : 0;
            frame->replied = true;
        }

        // After acknowledging the restart the bootloader leaves the bus, and libusb's
        // device list with it.
        if (packet.code == 0x01 && size >= 4 && LittleEndian::readWord (data) == 0xc0 && slot.device->state().restarted)
            unplug (handle->slot);

        return 0;
    }

    // What the IN endpoint gets for a frame the device took, by the fault on it.
    void queueReply (SimulatedUsbBus::Slot& slot, int code, const SimulatedBootloader::Outcome& outcome)
    {
        Packet packet { std::vector<uint8_t> (4), code };
        LittleEndian::writeWord (packet.bytes.data(), outcome.reply);

        switch (outcome.fault)
        {
            case Fault::readTimeout: return;                                 // no reply ever comes
            case Fault::lateReply: packet.emptyReadsBefore = 1; break;       // ready just after the host's read timed out
            case Fault::replyAfterDrain: packet.emptyReadsBefore = 2; break; // and after the host's next read timed out too
            case Fault::replyAfterClose: packet.readyOnClose = true; break;
            case Fault::ioErrorReplyKept: packet.failsFirstReadWith = LIBUSB_ERROR_IO; break;
            case Fault::stallReplyKept: packet.failsFirstReadWith = LIBUSB_ERROR_PIPE; break;
            case Fault::overflowReplyKept: packet.failsFirstReadWith = LIBUSB_ERROR_OVERFLOW; break;
            case Fault::shortReply: packet.bytes.resize (2); break;
            case Fault::paddedReply: packet.bytes.resize (SimulatedBootloader::packetSize, 0); break;

            case Fault::ioError:
            case Fault::disconnectOnRead:
            case Fault::persistentHalt:
                packet.bytes.clear();
                packet.fault = outcome.fault;
                break;

            default: break;
        }

        slot.inPackets.push_back (std::move (packet));
    }
}

//==============================================================================
extern "C"
{

int LIBUSB_CALL libusb_init (libusb_context**)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("init");
    return Access::initResult();
}

#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x0100010A
int LIBUSB_CALL libusb_init_context (libusb_context** context, const struct libusb_init_option[], int)
{
    return libusb_init (context);
}
#endif

void LIBUSB_CALL libusb_exit (libusb_context*)
{
    {
        std::lock_guard<std::mutex> guard (Access::bus().mutex());
        Access::record ("exit");
    }

    writeSimulationReport();
}

ssize_t LIBUSB_CALL libusb_get_device_list (libusb_context*, libusb_device*** list)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    ++Access::deviceLists();
    dropUnlisted();
    const auto& slots = Access::slots();
    auto** devices = new libusb_device*[slots.size() + 1];

    for (size_t i = 0; i < slots.size(); ++i)
        devices[i] = new libusb_device { slots[i], 1 };

    devices[slots.size()] = nullptr;
    *list = devices;
    return (ssize_t) slots.size();
}

libusb_device* LIBUSB_CALL libusb_ref_device (libusb_device* device)
{
    ++device->references;
    return device;
}

void LIBUSB_CALL libusb_unref_device (libusb_device* device)
{
    if (device != nullptr && --device->references == 0)
        delete device;
}

void LIBUSB_CALL libusb_free_device_list (libusb_device** list, int unrefDevices)
{
    if (list == nullptr)
        return;

    if (unrefDevices != 0)
        for (auto** d = list; *d != nullptr; ++d)
            libusb_unref_device (*d);

    delete[] list;
}

int LIBUSB_CALL libusb_get_device_descriptor (libusb_device* device, struct libusb_device_descriptor* descriptor)
{
    std::memset (descriptor, 0, sizeof (*descriptor));
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = device->slot->vendorId;
    descriptor->idProduct = device->slot->productId;
    descriptor->bNumConfigurations = 1;
    return 0;
}

int LIBUSB_CALL libusb_open (libusb_device* device, libusb_device_handle** handle)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("open");

    if (! device->slot->attached)
        return LIBUSB_ERROR_NO_DEVICE;

    if (Access::openResult() != 0)
        return Access::openResult();

#if defined(_WIN32)
    // WinUSB opens a device for one program only: another open is refused access.
    if (device->slot->handlesOpen > 0)
        return LIBUSB_ERROR_ACCESS;
#endif

    *handle = new libusb_device_handle { device->slot };
    ++device->slot->handlesOpen;
    ++Access::handlesOpen();
    return 0;
}

void LIBUSB_CALL libusb_close (libusb_device_handle* handle)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("close");

    if (handle != nullptr)
    {
        if (handle->slot->claimedBy == handle)
            handle->slot->claimedBy = nullptr;

        // A reply the device held back until its host let go is now ready, for whoever
        // opens the device next.
        bool restartAnswered = false;

        for (auto& packet : handle->slot->inPackets)
        {
            restartAnswered |= packet.readyOnClose && packet.code == 0x01 && packet.bytes.size() >= 4
                            && LittleEndian::readWord (packet.bytes.data()) == 0xc0;
            packet.readyOnClose = false;
        }

        // Having answered its restart at last, the bootloader leaves the bus.
        if (restartAnswered && handle->slot->attached && handle->slot->device->state().restarted)
            unplug (handle->slot);

        --handle->slot->handlesOpen;
        --Access::handlesOpen();
        delete handle;
    }
}

libusb_device* LIBUSB_CALL libusb_get_device (libusb_device_handle* handle)
{
    return &handle->device;
}

int LIBUSB_CALL libusb_get_max_packet_size (libusb_device*, unsigned char endpoint)
{
    if (endpoint != 0x01 && endpoint != 0x81)
        return LIBUSB_ERROR_NOT_FOUND;

    return (int) SimulatedBootloader::packetSize;
}

uint8_t LIBUSB_CALL libusb_get_bus_number (libusb_device* device)
{
    return device->slot->busNumber;
}

uint8_t LIBUSB_CALL libusb_get_device_address (libusb_device* device)
{
    return device->slot->address;
}

int LIBUSB_CALL libusb_get_port_numbers (libusb_device* device, uint8_t* portNumbers, int length)
{
    // Plugged straight into a root port.
    if (length < 1)
        return LIBUSB_ERROR_OVERFLOW;

    portNumbers[0] = device->slot->port;
    return 1;
}

int LIBUSB_CALL libusb_clear_halt (libusb_device_handle* handle, unsigned char endpoint)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    char call[32];
    std::snprintf (call, sizeof (call), "clear_halt 0x%02x", endpoint);
    Access::record (call);

    // A device that is gone cannot take the request: Linux says so, and libusb's WinUSB
    // backend reports any failure of ResetPipe as LIBUSB_ERROR_NO_DEVICE too.
    if (! handle->slot->attached)
        return LIBUSB_ERROR_NO_DEVICE;

    (endpoint == 0x81 ? handle->slot->inHalted : handle->slot->outHalted) = false;
    return 0;
}

int LIBUSB_CALL libusb_get_configuration (libusb_device_handle* handle, int* configuration)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("get_configuration");

    if (! handle->slot->attached)
        return LIBUSB_ERROR_NO_DEVICE;

    *configuration = Access::activeConfiguration();
    return 0;
}

int LIBUSB_CALL libusb_set_configuration (libusb_device_handle* handle, int configuration)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("set_configuration " + std::to_string (configuration));

    if (! handle->slot->attached)
        return LIBUSB_ERROR_NO_DEVICE;

    // Like the Linux kernel: no change of configuration while an interface is claimed.
    if (handle->claimed)
        return LIBUSB_ERROR_BUSY;

    if (Access::setConfigurationResult() != 0)
        return Access::setConfigurationResult();

    // A new configuration starts the endpoints afresh: whatever the IN endpoint held is gone.
    Access::activeConfiguration() = configuration;
    handle->slot->inPackets.clear();
    handle->slot->inHalted = handle->slot->outHalted = false;
    return 0;
}

int LIBUSB_CALL libusb_claim_interface (libusb_device_handle* handle, int interfaceNumber)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("claim " + std::to_string (interfaceNumber));

    if (! handle->slot->attached)
        return LIBUSB_ERROR_NO_DEVICE;

    if (Access::claimResult() != 0)
        return Access::claimResult();

    if (interfaceNumber != 0)
        return LIBUSB_ERROR_NOT_FOUND;

    // The kernel gives an interface to one program at a time.
    if (handle->slot->claimedBy != nullptr && handle->slot->claimedBy != handle)
        return LIBUSB_ERROR_BUSY;

    handle->claimed = true;
    handle->slot->claimedBy = handle;
    return 0;
}

int LIBUSB_CALL libusb_release_interface (libusb_device_handle* handle, int interfaceNumber)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("release " + std::to_string (interfaceNumber));

    if (! handle->claimed)
        return LIBUSB_ERROR_NOT_FOUND;

    handle->claimed = false;
    handle->slot->claimedBy = nullptr;
    return handle->slot->attached ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_bulk_transfer (libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                      int length, int* transferred, unsigned int timeout)
{
    *transferred = 0;
    std::shared_ptr<SimulatedBootloader> device;
    int readResult = 0;

    {
        std::lock_guard<std::mutex> guard (Access::bus().mutex());
        auto& slot = *handle->slot;

        if (! slot.attached)
        {
            if (endpoint == 0x01)
                Access::frames().push_back ({ std::vector<uint8_t> (data, data + length), goneResult (slot) });

            return goneResult (slot);
        }

        if (! handle->claimed || (endpoint != 0x01 && endpoint != 0x81))
            return LIBUSB_ERROR_NOT_FOUND;

        if (endpoint == 0x81)
        {
            readResult = readReply (handle, data, length, transferred);

            if (readResult != LIBUSB_ERROR_TIMEOUT || ! Access::timeoutsTakeTheirTime())
                return readResult;
        }
        else
        {
            Access::frames().push_back ({ std::vector<uint8_t> (data, data + length) });

            if (slot.outHalted)
            {
                Access::frames().back().writeResult = LIBUSB_ERROR_PIPE;
                return LIBUSB_ERROR_PIPE;
            }

            device = slot.device;
        }
    }

    // A read the device leaves unanswered ends when its time-out has passed.
    if (endpoint == 0x81)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (timeout));
        return readResult;
    }

    // The device runs outside the bus lock: its restart callback may plug things in.
    const auto outcome = device->receive (data, (size_t) length);

    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    auto& frame = Access::frames().back();
    int result = 0;

    switch (outcome.fault)
    {
        case Fault::writeTimeout: result = LIBUSB_ERROR_TIMEOUT; break;

        case Fault::pipeError:
            handle->slot->outHalted = true;
            result = LIBUSB_ERROR_PIPE;
            break;

        case Fault::disconnect:
            result = LIBUSB_ERROR_NO_DEVICE;
            unplug (handle->slot);
            break;

        case Fault::goneWithIoError:
        case Fault::goneWithPipeError:
            result = outcome.fault == Fault::goneWithIoError ? LIBUSB_ERROR_IO : LIBUSB_ERROR_PIPE;
            unplugAsWinUsbReports (handle->slot);
            break;

        case Fault::shortWrite:
            *transferred = length > 4 ? length - 4 : 0;
            return 0;

        default:
            *transferred = length;

            if (outcome.fault != Fault::readTimeout && outcome.fault != Fault::ioError && outcome.fault != Fault::disconnectOnRead
                && outcome.fault != Fault::persistentHalt)
            {
                frame.answer = outcome.reply;
                frame.answered = true;
            }

            queueReply (*handle->slot, length >= 2 ? data[1] : -1, outcome);
            return 0;
    }

    frame.writeResult = result;
    return result;
}

const char* LIBUSB_CALL libusb_strerror (int errorCode)
{
    // libusb's own English texts.
    switch (errorCode)
    {
        // clang-format off
        case LIBUSB_SUCCESS:             return "Success";
        case LIBUSB_ERROR_IO:            return "Input/Output Error";
        case LIBUSB_ERROR_INVALID_PARAM: return "Invalid parameter";
        case LIBUSB_ERROR_ACCESS:        return "Access denied (insufficient permissions)";
        case LIBUSB_ERROR_NO_DEVICE:     return "No such device (it may have been disconnected)";
        case LIBUSB_ERROR_NOT_FOUND:     return "Entity not found";
        case LIBUSB_ERROR_BUSY:          return "Resource busy";
        case LIBUSB_ERROR_TIMEOUT:       return "Operation timed out";
        case LIBUSB_ERROR_OVERFLOW:      return "Overflow";
        case LIBUSB_ERROR_PIPE:          return "Pipe error";
        case LIBUSB_ERROR_INTERRUPTED:   return "System call interrupted (perhaps due to signal)";
        case LIBUSB_ERROR_NO_MEM:        return "Insufficient memory";
        case LIBUSB_ERROR_NOT_SUPPORTED: return "Operation not supported or unimplemented on this platform";
        default:                         return "Other error";
            // clang-format on
    }
}

const struct libusb_version* LIBUSB_CALL libusb_get_version (void)
{
    // A fixed release, so that tests can expect the support log's first line.
    static const libusb_version version { 1, 0, 27, 11882, "", "libusb double" };
    return &version;
}

} // extern "C"
