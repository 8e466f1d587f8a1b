// The libusb double: libusb's C functions with libusb's exact signatures, over the
// simulated bus. Linked into the tests in place of libusb, and built as a shared
// library that can be preloaded into the unmodified program.

#include "SimulatedUsbBus.h"

#include "links/LittleEndian.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

struct SimulatedUsbBus::Slot
{
    std::shared_ptr<SimulatedBootloader> device;
    uint16_t vendorId = 0, productId = 0;
    bool attached = true;
};

struct libusb_device
{
    std::shared_ptr<SimulatedUsbBus::Slot> slot;
    int references = 1;
};

struct libusb_device_handle
{
    std::shared_ptr<SimulatedUsbBus::Slot> slot;
    SimulatedBootloader::Outcome pending;
    bool hasPending = false;
    int pendingCode = -1;
    bool claimed = false;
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
}

void SimulatedUsbBus::attach (std::shared_ptr<SimulatedBootloader> device, uint16_t vendorId, uint16_t productId)
{
    std::lock_guard<std::mutex> guard (lock);
    auto slot = std::make_shared<Slot>();
    slot->device = std::move (device);
    slot->vendorId = vendorId;
    slot->productId = productId;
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
// clang-format on

// The preloaded double reports what the simulated device ended with when the program
// lets libusb go; linked into the tests, there is nothing to report.
#if defined (__linux__)
__attribute__ ((weak)) void writeSimulationReport()
{}
#else
void writeSimulationReport()
{}
#endif

//==============================================================================
extern "C"
{

int LIBUSB_CALL libusb_init (libusb_context**)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("init");
    return Access::initResult();
}

#if defined (LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x0100010A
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

    *handle = new libusb_device_handle { device->slot, {}, false, -1, false };
    ++Access::handlesOpen();
    return 0;
}

void LIBUSB_CALL libusb_close (libusb_device_handle* handle)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("close");

    if (handle != nullptr)
    {
        --Access::handlesOpen();
        delete handle;
    }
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

    Access::activeConfiguration() = configuration;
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

    handle->claimed = true;
    return 0;
}

int LIBUSB_CALL libusb_release_interface (libusb_device_handle* handle, int interfaceNumber)
{
    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    Access::record ("release " + std::to_string (interfaceNumber));

    if (! handle->claimed)
        return LIBUSB_ERROR_NOT_FOUND;

    handle->claimed = false;
    return handle->slot->attached ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_bulk_transfer (libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                      int length, int* transferred, unsigned int)
{
    using Fault = SimulatedBootloader::FaultKind;
    *transferred = 0;
    std::shared_ptr<SimulatedBootloader> device;

    {
        std::lock_guard<std::mutex> guard (Access::bus().mutex());

        if (! handle->slot->attached)
        {
            if (endpoint == 0x01)
                Access::frames().push_back ({ std::vector<uint8_t> (data, data + length), LIBUSB_ERROR_NO_DEVICE });

            return LIBUSB_ERROR_NO_DEVICE;
        }

        if (! handle->claimed || (endpoint != 0x01 && endpoint != 0x81))
            return LIBUSB_ERROR_NOT_FOUND;

        if (endpoint == 0x81)
        {
            if (! handle->hasPending)
                return LIBUSB_ERROR_TIMEOUT; // the device has nothing to say

            handle->hasPending = false;
            const auto outcome = handle->pending;
            auto& frame = Access::frames().back();

            switch (outcome.fault)
            {
                case Fault::readTimeout: frame.readResult = LIBUSB_ERROR_TIMEOUT; return LIBUSB_ERROR_TIMEOUT;
                case Fault::ioError: frame.readResult = LIBUSB_ERROR_IO; return LIBUSB_ERROR_IO;

                case Fault::disconnectOnRead:
                    unplug (handle->slot);
                    frame.readResult = LIBUSB_ERROR_NO_DEVICE;
                    return LIBUSB_ERROR_NO_DEVICE;

                default: break;
            }

            if (length < 4)
            {
                frame.readResult = LIBUSB_ERROR_OVERFLOW;
                return LIBUSB_ERROR_OVERFLOW;
            }

            LittleEndian::writeWord (data, outcome.reply);

            *transferred = outcome.fault == Fault::shortReply ? 2 : 4;
            frame.reply = outcome.reply;
            frame.replied = true;

            // After acknowledging the restart the bootloader leaves the bus, and libusb's
            // device list with it.
            if (handle->pendingCode == 0x01 && outcome.reply == 0xc0 && handle->slot->device->state().restarted)
                unplug (handle->slot);

            return 0;
        }

        device = handle->slot->device;
        Access::frames().push_back ({ std::vector<uint8_t> (data, data + length) });
    }

    // The device runs outside the bus lock: its restart callback may plug things in.
    const auto outcome = device->receive (data, (size_t) length);

    std::lock_guard<std::mutex> guard (Access::bus().mutex());
    auto& frame = Access::frames().back();
    int result = 0;

    switch (outcome.fault)
    {
        case Fault::writeTimeout: result = LIBUSB_ERROR_TIMEOUT; break;
        case Fault::pipeError: result = LIBUSB_ERROR_PIPE; break;
        case Fault::disconnect:
            result = LIBUSB_ERROR_NO_DEVICE;
            unplug (handle->slot);
            break;

        case Fault::shortWrite:
            *transferred = length > 4 ? length - 4 : 0;
            return 0;

        default:
            *transferred = length;
            handle->pending = outcome;
            handle->hasPending = true;
            handle->pendingCode = length >= 2 ? data[1] : -1;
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
