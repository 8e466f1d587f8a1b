// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "GadgetFsBootloader.h"

#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

namespace
{
    constexpr uint16_t vendorId = 0x28e9, productId = 0xa1e4;
    constexpr int wakeSignal = SIGURG; // interrupts a blocked endpoint read or write

    const char* const strings[] = { nullptr, "Orbitick", "Orbitick Bootloader", "0001" };

    // The endpoint descriptor as gadgetfs takes it: the 7 standard bytes.
    struct __attribute__ ((packed)) EndpointDescriptor
    {
        uint8_t bLength, bDescriptorType, bEndpointAddress, bmAttributes;
        uint16_t wMaxPacketSize;
        uint8_t bInterval;
    };

    struct __attribute__ ((packed)) Configuration
    {
        usb_config_descriptor config;
        usb_interface_descriptor interface;
        EndpointDescriptor out, in;
    };

    const Configuration configuration {
        { USB_DT_CONFIG_SIZE, USB_DT_CONFIG, sizeof (Configuration), 1, 1, 0, USB_CONFIG_ATT_ONE, 50 },
        { USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_VENDOR_SPEC, 0, 0, 0 },
        { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x01, USB_ENDPOINT_XFER_BULK, 64, 0 },
        { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x81, USB_ENDPOINT_XFER_BULK, 64, 0 },
    };

    usb_device_descriptor deviceDescriptor()
    {
        usb_device_descriptor d {};
        d.bLength = USB_DT_DEVICE_SIZE;
        d.bDescriptorType = USB_DT_DEVICE;
        d.bcdUSB = 0x0200;
        d.bMaxPacketSize0 = 64;
        d.idVendor = vendorId;
        d.idProduct = productId;
        d.bcdDevice = 0x0100;
        d.iManufacturer = 1;
        d.iProduct = 2;
        d.iSerialNumber = 3;
        d.bNumConfigurations = 1;
        return d;
    }

    void ignoreSignal (int) {}

    std::string readFirstLine (const std::string& path)
    {
        std::ifstream file (path);
        std::string line;
        std::getline (file, line);
        return line;
    }

    std::set<std::string> controllersWithoutGadget()
    {
        std::set<std::string> names;

        if (auto* dir = opendir ("/sys/class/udc"))
        {
            while (auto* entry = readdir (dir))
                if (entry->d_name[0] != '.' && readFirstLine (std::string ("/sys/class/udc/") + entry->d_name + "/function").empty())
                    names.insert (entry->d_name);

            closedir (dir);
        }

        return names;
    }
}

GadgetFsBootloader::GadgetFsBootloader (SimulatedBootloader& m, DeviceRecorder& r, std::string gadgetFsFolder)
    : model (m), recorder (r), folder (std::move (gadgetFsFolder))
{
    struct sigaction action
    {};
    action.sa_handler = ignoreSignal; // no SA_RESTART: a blocked read returns EINTR
    sigaction (wakeSignal, &action, nullptr);
}

GadgetFsBootloader::~GadgetFsBootloader()
{
    leaveBus ("end");
}

bool GadgetFsBootloader::plugIn()
{
    if (ep0 >= 0)
        return true;

    // gadgetfs names endpoint 0's file after the controller's driver, e.g. "dummy_udc".
    std::string ep0Path;

    if (auto* dir = opendir (folder.c_str()))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.' && std::strncmp (entry->d_name, "ep", 2) != 0)
                ep0Path = folder + "/" + entry->d_name;

        closedir (dir);
    }

    const auto freeBefore = controllersWithoutGadget();
    ep0 = ep0Path.empty() ? -1 : ::open (ep0Path.c_str(), O_RDWR);

    if (ep0 < 0)
    {
        recorder.event ("error", "cannot open gadgetfs endpoint 0 in " + folder + ": " + std::strerror (errno));
        return false;
    }

    // Tag 0, the full-speed configuration, the device descriptor. No high-speed
    // configuration: the device runs at full speed, as the bootloader does.
    const auto device = deviceDescriptor();
    uint8_t buffer[4 + sizeof (Configuration) + sizeof (device)] {};
    std::memcpy (buffer + 4, &configuration, sizeof (configuration));
    std::memcpy (buffer + 4 + sizeof (configuration), &device, sizeof (device));

    if (::write (ep0, buffer, sizeof (buffer)) != (ssize_t) sizeof (buffer))
    {
        recorder.event ("error", std::string ("gadgetfs refused the descriptors: ") + std::strerror (errno));
        ::close (ep0);
        ep0 = -1;
        return false;
    }

    for (const auto& name : freeBefore)
        if (! readFirstLine ("/sys/class/udc/" + name + "/function").empty())
            controller = name;

    stopping = false;
    unplugRequested = restartRequested = false;
    controlThread = std::thread ([this] { serveControlEndpoint(); });
    recorder.event ("plugged", controller);
    return true;
}

bool GadgetFsBootloader::switchHostPort (bool on)
{
    if (! on)
    {
        // The host-side device with our identifiers, and the hub port it hangs on.
        hostPortDisable.clear();

        if (auto* dir = opendir ("/sys/bus/usb/devices"))
        {
            while (auto* entry = readdir (dir))
            {
                const std::string device = std::string ("/sys/bus/usb/devices/") + entry->d_name;

                if (readFirstLine (device + "/idVendor") == "28e9" && readFirstLine (device + "/idProduct") == "a1e4")
                    if (auto* port = realpath ((device + "/port").c_str(), nullptr))
                    {
                        hostPortDisable = std::string (port) + "/disable";
                        free (port);
                    }
            }

            closedir (dir);
        }
    }

    if (hostPortDisable.empty())
        return false;

    std::ofstream file (hostPortDisable);
    file << (on ? "0" : "1");
    file.flush();

    if (on)
        hostPortDisable.clear();

    return file.good();
}

void GadgetFsBootloader::unplug()
{
    if (unplugStyle == UnplugStyle::deviceLeaves)
    {
        leaveBus ("unplugged");
        return;
    }

    if (hostPortDisable.empty())
        recorder.event ("unplugged", switchHostPort (false) ? "host port off" : "no host port found");
}

void GadgetFsBootloader::replug()
{
    if (! hostPortDisable.empty())
        recorder.event ("replugged", switchHostPort (true) ? "host port on" : "host port stays off");
    else if (ep0 < 0)
        plugIn();
}

void GadgetFsBootloader::restoreHostPort()
{
    if (! hostPortDisable.empty())
        switchHostPort (true);
}

void GadgetFsBootloader::leaveBus (const char* why)
{
    if (ep0 < 0)
        return;

    stopping = true;

    // Endpoint 0's thread first: it is the one that starts the bulk thread.
    if (controlThread.joinable())
        controlThread.join();

    stopBulkThreads();

    if (bulkOut >= 0) ::close (bulkOut);
    if (bulkIn >= 0) ::close (bulkIn);

    // Closing endpoint 0 unregisters the gadget: the host sees the device go, and the
    // controller is free for the instrument.
    ::close (ep0);
    bulkOut = bulkIn = ep0 = -1;
    unplugRequested = restartRequested = false;
    recorder.event ("left-bus", why);
}

void GadgetFsBootloader::stopBulkThreads()
{
    for (auto* thread : { &bulkThread, &inThread })
    {
        if (! thread->joinable())
            continue;

        // The thread may sit in a read or write that only a signal ends, or wait for
        // a reply to queue; repeat both until it is out.
        const auto handle = thread->native_handle();
        std::atomic<bool> joined { false };
        std::thread waker ([&] {
            while (! joined)
            {
                {
                    std::lock_guard<std::mutex> guard (inLock);
                    inChanged.notify_all();
                }

                pthread_kill (handle, wakeSignal);
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });

        thread->join();
        joined = true;
        waker.join();
    }

    std::lock_guard<std::mutex> guard (inLock);
    inQueue.clear(); // a device off the bus holds nothing
}

void GadgetFsBootloader::serveControlEndpoint()
{
    usb_gadgetfs_event events[5];

    while (! stopping)
    {
        pollfd p { ep0, POLLIN, 0 };

        if (::poll (&p, 1, 100) <= 0)
            continue;

        const auto n = ::read (ep0, events, sizeof (events));

        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;

            recorder.event ("error", std::string ("endpoint 0: ") + std::strerror (errno));
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            continue;
        }

        for (size_t i = 0; i < (size_t) n / sizeof (events[0]); ++i)
        {
            switch (events[i].type)
            {
                case GADGETFS_CONNECT: recorder.event ("connect", "speed " + std::to_string (events[i].u.speed)); break;
                case GADGETFS_DISCONNECT: recorder.event ("disconnect"); break;
                case GADGETFS_SETUP: handleSetup (&events[i].u.setup); break;
                case GADGETFS_SUSPEND:
                case GADGETFS_NOP:
                default: break;
            }
        }
    }
}

void GadgetFsBootloader::handleSetup (const void* packet)
{
    usb_ctrlrequest setup;
    std::memcpy (&setup, packet, sizeof (setup));
    const int value = setup.wValue, length = setup.wLength;
    uint8_t buffer[256] {};

    switch (setup.bRequest)
    {
        case USB_REQ_GET_DESCRIPTOR:
            if ((value >> 8) == USB_DT_STRING && (value & 0xff) < 4)
            {
                const auto index = value & 0xff;
                int size = 2;

                if (index == 0)
                {
                    buffer[2] = 0x09; // US English
                    buffer[3] = 0x04;
                    size = 4;
                }
                else
                {
                    for (const char* c = strings[index]; *c != 0 && size < 254; ++c)
                    {
                        buffer[size++] = (uint8_t) *c;
                        buffer[size++] = 0;
                    }
                }

                buffer[0] = (uint8_t) size;
                buffer[1] = USB_DT_STRING;
                (void) ! ::write (ep0, buffer, (size_t) std::min (size, length));
                return;
            }
            break;

        case USB_REQ_SET_CONFIGURATION:
            // gadgetfs has accepted it already; user space only enables the endpoints,
            // before the status stage. Counted: the host program must not send one.
            if (value != 0)
            {
                ++setConfigurations;
                recorder.event ("set-configuration", std::to_string (value));

                if (bulkOut < 0 && openBulkEndpoints())
                {
                    if (lateReplyDelay.count() > 0)
                        inThread = std::thread ([this] { serveInEndpoint(); });

                    bulkThread = std::thread ([this] { serveBulkEndpoints(); });
                }
            }

            (void) ! ::read (ep0, buffer, 0);
            return;

        case USB_REQ_GET_INTERFACE:
            buffer[0] = 0;
            (void) ! ::write (ep0, buffer, (size_t) std::min (1, length));
            return;

        case USB_REQ_SET_INTERFACE:
            (void) ! ::read (ep0, buffer, 0);
            return;

        default:
            break;
    }

    // Anything else is stalled: a zero-length transfer in the wrong direction.
    if ((setup.bRequestType & USB_DIR_IN) != 0)
        (void) ! ::read (ep0, buffer, 0);
    else
        (void) ! ::write (ep0, buffer, 0);
}

bool GadgetFsBootloader::openBulkEndpoints()
{
    const auto openEndpoint = [this] (const char* name, const EndpointDescriptor& descriptor) {
        const auto path = folder + "/" + name;
        const int fd = ::open (path.c_str(), O_RDWR);

        if (fd < 0)
        {
            recorder.event ("error", "cannot open " + path + ": " + std::strerror (errno));
            return -1;
        }

        // Tag 1, then the full-speed endpoint descriptor.
        uint8_t buffer[4 + USB_DT_ENDPOINT_SIZE] { 1, 0, 0, 0 };
        std::memcpy (buffer + 4, &descriptor, USB_DT_ENDPOINT_SIZE);

        if (::write (fd, buffer, sizeof (buffer)) != (ssize_t) sizeof (buffer))
        {
            recorder.event ("error", std::string ("cannot configure ") + name + ": " + std::strerror (errno));
            ::close (fd);
            return -1;
        }

        return fd;
    };

    // The controller's endpoint 1 in each direction: exactly the addresses 0x01 and 0x81.
    bulkOut = openEndpoint ("ep1out-bulk", configuration.out);
    bulkIn = openEndpoint ("ep1in-bulk", configuration.in);

    if (bulkOut >= 0 && bulkIn >= 0)
        return true;

    if (bulkOut >= 0) ::close (bulkOut);
    if (bulkIn >= 0) ::close (bulkIn);
    bulkOut = bulkIn = -1;
    return false;
}

void GadgetFsBootloader::serveBulkEndpoints()
{
    using Kind = SimulatedBootloader::FaultKind;

    bool restartAnswered = false;
    model.onRestart = [&restartAnswered] { restartAnswered = true; };
    const bool inEndpointApart = lateReplyDelay.count() > 0; // served by serveInEndpoint

    uint8_t frame[64];

    while (! stopping)
    {
        // Full speed: one read takes at most one 64-byte packet, which is a whole frame.
        const auto n = ::read (bulkOut, frame, sizeof (frame));

        if (n < 0 || unplugRequested)
        {
            // EINTR when woken to stop, ESHUTDOWN while the host resets the device;
            // nothing more is answered once the device is about to leave the bus.
            if (! stopping)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));

            continue;
        }

        const auto time = DeviceRecorder::nowMicroseconds();
        const auto arrived = std::chrono::steady_clock::now();
        const auto outcome = model.receive (frame, (size_t) n);
        recorder.frame (time, frame, (size_t) n, outcome);

        // The queries mark a device check: the scenarios wait for its last one.
        if (n == 4 && (frame[1] == 0x10 || frame[1] == 0x11))
            recorder.event ("query", frame[1] == 0x10 ? "0x10" : "0x11");

        const uint8_t reply[4] = { (uint8_t) outcome.reply, (uint8_t) (outcome.reply >> 8),
                                   (uint8_t) (outcome.reply >> 16), (uint8_t) (outcome.reply >> 24) };
        size_t wanted = 0;

        switch (outcome.fault)
        {
            case Kind::none:
            case Kind::wrongReply:
            case Kind::badComplement:
            case Kind::crcMismatch:
            case Kind::lateReply:
                wanted = 4;
                break;

            case Kind::shortReply:
                wanted = 2;
                break;

            case Kind::readTimeout:
                break; // the frame is taken, the host waits for a reply in vain

            case Kind::disconnect:
                recorder.event ("fault", "disconnect at frame " + std::to_string (model.state().framesReceived - 1));

                if (unplugStyle == UnplugStyle::hostPort)
                    unplug();
                else
                    unplugRequested = true; // the owner's thread leaves the bus

                break;

            default:
                break; // the others are refused when the faults are parsed: this transport cannot make them
        }

        if (wanted > 0 && inEndpointApart)
        {
            // Into the IN endpoint behind whatever it still holds; the next frame is
            // read at once, as the device's OUT buffer takes it.
            PendingReply pending { std::vector<uint8_t> (reply, reply + wanted), arrived, -1, restartAnswered };
            restartAnswered = false;

            if (outcome.fault == Kind::lateReply)
            {
                pending.readyAt = arrived + lateReplyDelay;
                pending.frameIndex = model.state().framesReceived - 1;
                recorder.event ("fault", "late reply at frame " + std::to_string (pending.frameIndex) + ", ready after "
                                             + std::to_string (lateReplyDelay.count()) + " ms");
            }

            std::lock_guard<std::mutex> guard (inLock);
            inQueue.push_back (std::move (pending));
            inChanged.notify_all();
            continue;
        }

        if (wanted > 0)
            writeReply (reply, wanted);

        if (restartAnswered)
        {
            // The reply has reached the host (the write returns when it was read).
            restartAnswered = false;
            restartRequested = true;
        }
    }

    model.onRestart = nullptr;
}

bool GadgetFsBootloader::writeReply (const uint8_t* bytes, size_t size)
{
    // gadgetfs returns from the write once the host has read the packet.
    const auto written = ::write (bulkIn, bytes, size);

    if (written == (ssize_t) size)
        return true;

    recorder.event ("reply-lost", std::strerror (errno));
    return false;
}

void GadgetFsBootloader::serveInEndpoint()
{
    std::unique_lock<std::mutex> locked (inLock);

    while (! stopping)
    {
        if (inQueue.empty())
        {
            inChanged.wait (locked);
            continue;
        }

        // A late reply is not ready before its time; the ones behind it wait too.
        const auto readyAt = inQueue.front().readyAt;

        if (std::chrono::steady_clock::now() < readyAt)
        {
            inChanged.wait_until (locked, readyAt);
            continue;
        }

        const auto pending = inQueue.front();
        locked.unlock();

        // The reply stays first in the queue until the host has read it.
        const auto written = ::write (bulkIn, pending.bytes.data(), pending.bytes.size());
        const auto error = errno;
        locked.lock();

        if (written < 0 && error == EINTR)
            continue; // woken to stop, or by chance: the same reply again

        if (written == (ssize_t) pending.bytes.size())
        {
            inQueue.pop_front();

            if (pending.frameIndex >= 0)
                recorder.event ("late-reply-read", "frame " + std::to_string (pending.frameIndex));

            if (pending.restartAfter)
                restartRequested = true;

            continue;
        }

        // The host reset the device, or it left the bus: its endpoints start empty.
        recorder.event ("reply-lost", std::string (std::strerror (error)) + ", " + std::to_string (inQueue.size() - 1)
                                          + " more replies dropped");
        inQueue.clear();
    }
}
