// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "links/USBBulkComm.h"

#include "links/BootloaderCodes.h"
#include "links/LibusbCompat.h"
#include "links/LittleEndian.h"
#include "links/SupportLogLine.h"

#include <libusb.h>

#include <cstring>
#include <utility>

namespace
{
    constexpr int bootloaderInterface = 0;
    constexpr int bootloaderConfiguration = 1;
    constexpr size_t maxFrameWords = 16; // the header word and up to 15 more
    constexpr int replyBytes = 4;
    constexpr int mostLateRepliesDiscarded = 16; // a device that never stops talking is not waited out

    libusb_device* firstBootloaderIn (libusb_device** devices, ssize_t numDevices)
    {
        for (ssize_t i = 0; i < numDevices; ++i)
        {
            libusb_device_descriptor descriptor {};

            if (libusb_get_device_descriptor (devices[i], &descriptor) == 0
                && descriptor.idVendor == USBBulkComm::vendorId && descriptor.idProduct == USBBulkComm::productId)
                return devices[i];
        }

        return nullptr;
    }

    USBBulkComm::BusPosition positionOf (libusb_device* device)
    {
        USBBulkComm::BusPosition position;
        position.busNumber = libusb_get_bus_number (device);
        position.address = libusb_get_device_address (device);

        juce::uint8 ports[8] = {}; // USB allows seven tiers of hubs below the root
        const auto numPorts = libusb_get_port_numbers (device, ports, (int) sizeof (ports));

        if (numPorts > 0)
            position.ports.assign (ports, ports + numPorts);

        return position;
    }
}

USBBulkComm::USBBulkComm()
{
    lastUsbResult = initDefaultLibusbContext();
    initFailed = lastUsbResult != 0;
}

USBBulkComm::~USBBulkComm()
{
    // After a failed initialisation there is no context: not even libusb_exit.
    if (initFailed)
        return;

    if (handle != nullptr)
        closeHandle (true);

    libusb_exit (nullptr);
}

void USBBulkComm::closeHandle (bool releaseInterface)
{
    if (releaseInterface)
        libusb_release_interface (handle, bootloaderInterface);

    libusb_close (handle);
    handle = nullptr;
}

int USBBulkComm::open()
{
    if (handle != nullptr && ! initFailed)
        closeHandle (true);

    openRefusal = 0;

    // What the support text says of earlier traffic belongs to the handle just closed:
    // a refused open must not read as a command that was answered.
    lastCommand = 0;
    lastReply = 0;
    lastReplyValid = false;

    // libusb_open_device_with_vid_pid cannot tell "absent" from "present but not
    // openable" (no permission on Linux, no WinUSB binding on Windows). Walking the
    // device list keeps -4 for "absent" and the real reason for everything else.
    libusb_device** devices = nullptr;
    const auto numDevices = libusb_get_device_list (nullptr, &devices);

    if (numDevices < 0)
    {
        lastUsbResult = (juce::int32) numDevices;
        return (int) numDevices;
    }

    auto* bootloader = firstBootloaderIn (devices, numDevices);
    int result = LIBUSB_ERROR_NO_DEVICE;

    if (bootloader != nullptr)
    {
        result = libusb_open (bootloader, &handle);
        lastUsbResult = result;

        if (result != 0)
            handle = nullptr;
    }

    libusb_free_device_list (devices, 1);

    if (handle == nullptr)
        return noteRefusal (result);

    // The kernel refuses to change the configuration while an interface is claimed,
    // so the configuration is set first, and only when it is not already active
    // (after enumeration it always is).
    int activeConfiguration = 0;
    result = libusb_get_configuration (handle, &activeConfiguration);
    lastUsbResult = result;

    if (result == 0 && activeConfiguration != bootloaderConfiguration)
    {
        result = libusb_set_configuration (handle, bootloaderConfiguration);
        lastUsbResult = result;
    }

    if (result == 0)
    {
        result = libusb_claim_interface (handle, bootloaderInterface);
        lastUsbResult = result;
    }

    if (result != 0)
    {
        closeHandle (false);
        return noteRefusal (result);
    }

    const auto packetSize = libusb_get_max_packet_size (libusb_get_device (handle), endpointIn);
    replyPacketSize = packetSize >= replyBytes && packetSize <= largestPacketSize ? packetSize : defaultPacketSize;
    const auto earlierPosition = std::exchange (openPosition, positionOf (libusb_get_device (handle)));

    // Nothing resets the endpoints at an open (no SET_CONFIGURATION when the
    // configuration is active, and WinUSB sends none at all): whatever an earlier handle
    // or program left unread is still there. A device opened again where it sat (an
    // unplugged one comes back at a new address) after a frame of the closed handle
    // timed out or failed may still be busy with that frame: the device knows nothing of
    // handles, so its answer is listened for as long as it would have been without the
    // open, and may come after the drain as well.
    const auto answerOwed = drainBeforeNextFrame == Drain::afterTimeout || drainBeforeNextFrame == Drain::afterFailure;

    if (! (answerOwed && openPosition == earlierPosition))
        drainBeforeNextFrame = Drain::afterOpen;

    replyMayStillCome = false;
    return 0;
}

bool USBBulkComm::openDeviceListed() const
{
    libusb_device** devices = nullptr;
    const auto numDevices = libusb_get_device_list (nullptr, &devices);

    // A list that cannot be read proves nothing: the device counts as present.
    if (numDevices < 0)
        return true;

    // The device that was opened, by where it sits on the bus: another bootloader
    // plugged in beside it has the same identifiers, and the same device plugged in
    // again gets a new address and is not the one this handle talked to.
    bool listed = false;

    for (ssize_t i = 0; i < numDevices && ! listed; ++i)
    {
        libusb_device_descriptor descriptor {};

        listed = libusb_get_device_descriptor (devices[i], &descriptor) == 0 && descriptor.idVendor == vendorId
              && descriptor.idProduct == productId && positionOf (devices[i]) == openPosition;
    }

    libusb_free_device_list (devices, 1);
    return listed;
}

int USBBulkComm::noteRefusal (int result)
{
    // "No device" means absent, or gone meanwhile: that is not a refusal.
    if (result != 0 && result != LIBUSB_ERROR_NO_DEVICE)
        openRefusal = result;

    return result;
}

CommResult USBBulkComm::ensureOpen()
{
    if (initFailed)
        return CommResult::InternalError;

    if (connected)
    {
        juce::uint16 scratch = 0;

        if (transactQuery (Bootloader::QueryDeviceType, scratch) == CommResult::Ok)
            return CommResult::Ok;

        connected = false;
    }

    const auto result = open();

    if (result == LIBUSB_ERROR_NO_DEVICE)
        return CommResult::Disconnected;

    if (result != 0)
        return CommResult::InternalError;

    connected = true;
    return CommResult::Ok;
}

juce::uint32 USBBulkComm::makeHeaderWord (juce::uint8 code) noexcept
{
    // Wire order A5, code, 5A, ~code: the high half is the complement of the low half.
    return 0xa5u | ((juce::uint32) code << 8) | (0x5au << 16) | ((juce::uint32) (juce::uint8) ~code << 24);
}

CommResult USBBulkComm::disconnect()
{
    connected = false;

    if (! initFailed && handle != nullptr)
        closeHandle (true);

    return CommResult::Disconnected;
}

CommResult USBBulkComm::transfer (unsigned char endpoint, unsigned char* data, int length, int expected)
{
    int transferred = 0;
    auto result = libusb_bulk_transfer (handle, endpoint, data, length, &transferred, timeoutMs);

    // A reply that came after the drain gave up waits ahead of this frame's: the
    // frame's own reply follows it, and the last one that comes is the answer.
    if (endpoint == endpointIn && result == 0 && std::exchange (replyMayStillCome, false))
    {
        unsigned char later[largestPacketSize];

        for (int i = 0; i < mostLateRepliesDiscarded; ++i)
        {
            int laterBytes = 0;
            const auto laterResult = readAnyReply (later, laterBytes, lateReplyTimeoutMs);

            // Nothing more came, or the device left the bus after answering (as it does
            // after a restart): the last reply is the answer. A read that failed
            // otherwise met a packet the host could not take, which the device keeps:
            // the last answer that came is that one, and the transaction fails as its
            // read did.
            if (laterResult != 0)
            {
                if (laterResult != LIBUSB_ERROR_TIMEOUT && laterResult != LIBUSB_ERROR_NO_DEVICE)
                {
                    result = laterResult;
                    transferred = 0;
                }

                break;
            }

            logDiscarded (transferred, Drain::afterFailure);
            std::memcpy (data, later, (size_t) laterBytes);
            transferred = laterBytes;
        }
    }

    if (result == 0 && transferred != expected)
        result = shortTransfer;

    lastUsbResult = result;

    if (result == 0)
        return CommResult::Ok;

    if (result == LIBUSB_ERROR_NO_DEVICE)
        return disconnect();

    if (result == LIBUSB_ERROR_TIMEOUT)
    {
        // The device may still answer; that answer must not pass for the next one's.
        drainBeforeNextFrame = Drain::afterTimeout;
        return CommResult::TimedOut;
    }

    return failedTransfer (endpoint, result);
}

CommResult USBBulkComm::failedTransfer (unsigned char endpoint, int result)
{
    if (result != LIBUSB_ERROR_IO && result != LIBUSB_ERROR_PIPE && result != shortTransfer)
        return CommResult::InternalError;

    // A stalled endpoint stays halted until the host clears it (WinUSB clears only IN
    // endpoints by itself), and every later transfer on it would fail. A device that is
    // gone cannot take the request: Linux says so, and libusb's WinUSB backend reports
    // any failure of its ResetPipe as "no device" too, although it never reports that
    // for a transfer on an open handle.
    if (result == LIBUSB_ERROR_PIPE && libusb_clear_halt (handle, endpoint) == LIBUSB_ERROR_NO_DEVICE)
        return disconnect();

    // A device pulled out in the middle of a transfer does not always read as "no
    // device": WinUSB fails it with an I/O or a pipe error, and a transfer cut short
    // looks the same; and the system may go on listing the device for a while. So the
    // device is looked for again until it answers an IN token, leaves the list, or the
    // look's time is up.
    const auto deadline = juce::Time::getMillisecondCounter() + unplugNoticeMs;

    for (;;)
    {
        if (! openDeviceListed())
            return disconnect();

        if (deviceStillAnswers() || juce::Time::getMillisecondCounter() >= deadline)
            return CommResult::InternalError;

        juce::Thread::sleep ((int) unplugPollMs);
    }
}

int USBBulkComm::readAnyReply (unsigned char* packet, int& transferred, unsigned int timeout)
{
    transferred = 0;
    return libusb_bulk_transfer (handle, endpointIn, packet, replyPacketSize, &transferred, timeout);
}

bool USBBulkComm::deviceStillAnswers()
{
    // A device that sends a packet, or lets the read time out answering each IN token
    // with NAK, is on the bus; a pulled one fails the read at once. A packet that comes
    // is one the device kept after its read failed, and goes where the drain's go.
    unsigned char packet[largestPacketSize];
    int transferred = 0;
    const auto result = readAnyReply (packet, transferred, lateReplyTimeoutMs);

    if (result == 0)
        logDiscarded (transferred, Drain::afterFailure);

    return result == 0 || result == LIBUSB_ERROR_TIMEOUT || result == LIBUSB_ERROR_OVERFLOW;
}

void USBBulkComm::logDiscarded (int bytes, Drain cause)
{
    const auto what = cause == Drain::afterTimeout ? " that came after its time-out"
                    : cause == Drain::afterOpen    ? " left in the device before it was opened"
                                                   : " that answered an earlier frame";
    writeSupportLogLine ("USB: a reply of " + juce::String (bytes) + " bytes" + what + " was discarded");
}

void USBBulkComm::drainInEndpoint()
{
    const auto cause = std::exchange (drainBeforeNextFrame, Drain::none);
    const auto timeout = cause == Drain::afterOpen ? leftReplyTimeoutMs : lateReplyTimeoutMs;
    unsigned char packet[largestPacketSize];

    for (int i = 0; i < mostLateRepliesDiscarded; ++i)
    {
        int transferred = 0;
        const auto result = readAnyReply (packet, transferred, timeout);

        if (result == 0)
        {
            logDiscarded (transferred, cause);
            continue;
        }

        // A packet the host could not take whole (an overflow, an I/O error) is sent
        // again by a device that saw no handshake, and a stall hides what waits behind
        // it until it is cleared: read on. Nothing more waiting, or no device: done.
        if (result == LIBUSB_ERROR_PIPE && libusb_clear_halt (handle, endpointIn) != 0)
            break;

        if (result != LIBUSB_ERROR_OVERFLOW && result != LIBUSB_ERROR_IO && result != LIBUSB_ERROR_PIPE)
            break;
    }

    // After a failure the device may be busier than the link listened for.
    replyMayStillCome = cause != Drain::afterOpen;
}

void USBBulkComm::replyNotTaken() noexcept
{
    if (drainBeforeNextFrame == Drain::none)
        drainBeforeNextFrame = Drain::afterFailure;
}

CommResult USBBulkComm::transact (juce::uint8 code, const juce::uint32* words, size_t numWords)
{
    jassert (numWords < maxFrameWords);

    unsigned char frame[4 * maxFrameWords];
    LittleEndian::writeWord (frame, makeHeaderWord (code));

    for (size_t i = 0; i < numWords; ++i)
        LittleEndian::writeWord (frame + 4 * (i + 1), words[i]);

    lastCommand = code;

    if (initFailed)
        return CommResult::InternalError;

    if (! connected)
        return CommResult::Disconnected;

    if (handle == nullptr)
        return disconnect();

    if (drainBeforeNextFrame != Drain::none)
        drainInEndpoint();

    // Until the reply is read in full, the endpoint may hold something that is not
    // the next frame's answer.
    drainBeforeNextFrame = Drain::afterFailure;

    const auto frameBytes = (int) (4 * (numWords + 1));
    const auto written = transfer (endpointOut, frame, frameBytes, frameBytes);

    if (written != CommResult::Ok)
        return written;

    lastReply = 0;
    lastReplyValid = false;

    unsigned char reply[largestPacketSize] = {};
    const auto read = transfer (endpointIn, reply, replyPacketSize, replyBytes);

    if (read != CommResult::Ok)
        return read;

    lastReply = LittleEndian::readWord (reply);
    lastReplyValid = true;
    drainBeforeNextFrame = Drain::none;
    return CommResult::Ok;
}

CommResult USBBulkComm::transactForReply (juce::uint8 code, const juce::uint32* words, size_t numWords, juce::uint32& reply)
{
    reply = 0;
    const auto result = transact (code, words, numWords);

    if (result == CommResult::Ok)
        reply = lastReply;

    return result;
}

CommResult USBBulkComm::transactCommand (juce::uint8 code, juce::uint32& reply)
{
    return transactForReply (code, nullptr, 0, reply);
}

CommResult USBBulkComm::transactValue (juce::uint8 code, juce::uint32 value, juce::uint32& reply)
{
    const juce::uint32 words[] = { value, ~value };
    return transactForReply (code, words, 2, reply);
}

CommResult USBBulkComm::transactIv (juce::uint32 w0, juce::uint32 w1, juce::uint32 w2, juce::uint32 w3, juce::uint32& reply)
{
    const juce::uint32 words[] = { w0, w1, w2, w3, ~w0, ~w1, ~w2, ~w3 };
    return transactForReply (Bootloader::SendAesIv, words, 8, reply);
}

CommResult USBBulkComm::transactChunk (juce::uint8 code, const juce::uint32* words, juce::uint32& reply)
{
    // The last page-data chunk (0x81) carries the page's final word alone.
    const auto numWords = code == Bootloader::PageDataLast ? Bootloader::wordsInLastChunk : Bootloader::wordsPerChunk;
    return transactForReply (code, words, (size_t) numWords, reply);
}

CommResult USBBulkComm::transactQuery (juce::uint8 code, juce::uint16& value)
{
    const auto result = transact (code, nullptr, 0);

    if (result != CommResult::Ok)
        return result;

    const auto low = (juce::uint16) (lastReply & 0xffff);
    const auto high = (juce::uint16) (lastReply >> 16);

    if (low != (juce::uint16) ~high)
    {
        replyNotTaken();
        return CommResult::BadResponse;
    }

    value = low;
    return CommResult::Ok;
}

juce::String USBBulkComm::getSupportInfo() const
{
    juce::String info;

    if (lastCommand != 0)
        info << " C=0x" << juce::String::toHexString ((int) lastCommand);

    if (lastUsbResult != 0)
    {
        // libusb's fourteen English texts; anything outside them reads "Other error".
        const auto code = (lastUsbResult < LIBUSB_ERROR_NOT_SUPPORTED || lastUsbResult > 0) ? LIBUSB_ERROR_OTHER
                                                                                            : lastUsbResult;
        info << " E=" << libusb_strerror (code);
    }

    if (lastReplyValid)
        info << " R=0x" << juce::String::toHexString ((juce::int64) lastReply);

    return info;
}

juce::String USBBulkComm::getLibusbVersion()
{
    const auto* version = libusb_get_version();
    return juce::String (version->major) + "." + juce::String (version->minor) + "." + juce::String (version->micro)
         + "." + juce::String (version->nano) + juce::String (version->rc);
}
