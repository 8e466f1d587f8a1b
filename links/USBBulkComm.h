// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "links/CommResult.h"

#include <juce_core/juce_core.h>

#include <vector>

struct libusb_device_handle;

/** The bulk link to the Orbitick's USB bootloader (28e9:a1e4, interface 0, bulk
    OUT 0x01 and IN 0x81). Strictly stop-and-wait: one frame of 1 to 16 little-endian
    words goes out, one 32-bit reply word comes back; every libusb outcome becomes a
    CommResult. Remembers the last command, libusb result and reply for the support
    text that error messages carry. Never retries and never sends a frame by itself;
    between frames it only keeps the link in step: it clears a stalled endpoint, and
    reads away whatever the device's IN endpoint holds before a frame goes out after
    anything but a clean transaction.

    The replies carry no sequence number, and the IN endpoint is a FIFO that outlives
    handles and programs: a reply nobody read waits there, ahead of the next frame's.
    So after every transaction that did not end with exactly its 4-byte reply read (a
    time-out or an error on either side, a short or overlong reply, a query reply that
    fails its complement test, a reply word the caller did not take) and after every
    open, the IN endpoint is drained before the next frame.
*/
class USBBulkComm
{
public:
    static constexpr juce::uint16 vendorId = 0x28e9;
    static constexpr juce::uint16 productId = 0xa1e4;
    static constexpr unsigned char endpointOut = 0x01;
    static constexpr unsigned char endpointIn = 0x81;
    static constexpr unsigned int timeoutMs = 1000;
    static constexpr int shortTransfer = -99; // recorded as LIBUSB_ERROR_OTHER

    /** A reply is read into a buffer of the IN endpoint's packet size (64 bytes at full
        speed unless the device says otherwise), so that a longer packet arrives whole
        and is refused, instead of failing with an overflow or leaving its tail behind
        as the next reply.
    */
    static constexpr int defaultPacketSize = 64;
    static constexpr int largestPacketSize = 1024;

    /** How long the IN endpoint is listened to for a reply that came late or was left
        behind, before the next frame goes out after a transaction that went wrong.
    */
    static constexpr unsigned int lateReplyTimeoutMs = 100;

    /** The same after an open. A reply left in the device by an earlier handle or
        program is already waiting and comes with the first IN token, so a few
        milliseconds tell; a clean device check pays this once per open.
    */
    static constexpr unsigned int leftReplyTimeoutMs = 5;

    /** How long the link looks for the device it has open in the system's list after an
        I/O, pipe or short-transfer failure, before it calls the failure an internal
        error. Windows drops a pulled device's node some hundreds of milliseconds after
        its first failed transfer, and WinUSB never reports "no device" on an open handle;
        this leaves that several times over on a busy machine. The look ends at once when
        the device answers an IN token (with data or by letting the read time out), which
        a pulled device cannot do.
    */
    static constexpr unsigned int unplugNoticeMs = 2000;
    static constexpr unsigned int unplugPollMs = 20;

    USBBulkComm();
    ~USBBulkComm();

    /** Opens the first device with the identifiers: 0, -4 when none is present, or
        the libusb result that failed. Used by ensureOpen.
    */
    int open();

    /** Probes a connected link with a device-type query, or (re)opens it. */
    CommResult ensureOpen();

    CommResult transactCommand (juce::uint8 code, juce::uint32& reply);
    CommResult transactValue (juce::uint8 code, juce::uint32 value, juce::uint32& reply);
    CommResult transactIv (juce::uint32 w0, juce::uint32 w1, juce::uint32 w2, juce::uint32 w3, juce::uint32& reply);
    CommResult transactChunk (juce::uint8 code, const juce::uint32* words, juce::uint32& reply);
    CommResult transactQuery (juce::uint8 code, juce::uint16& value);

    /** Tells the link that the caller did not take the last reply word as the answer to
        its frame: the device may be answering an earlier frame, so the IN endpoint is
        drained before the next frame goes out.
    */
    void replyNotTaken() noexcept;

    /** " C=0x<code> E=<libusb text> R=0x<reply>", each field only when it is known. */
    juce::String getSupportInfo() const;

    /** libusb's version, e.g. "1.0.26.11724", for the support log. */
    static juce::String getLibusbVersion();

    static juce::uint32 makeHeaderWord (juce::uint8 code) noexcept;

    libusb_device_handle* handle = nullptr;
    bool initFailed = false;
    juce::int32 lastUsbResult = 0;
    bool connected = false;
    juce::uint32 lastReply = 0;
    bool lastReplyValid = false;
    juce::uint32 lastCommand = 0;

    /** The libusb result with which the last open found the bootloader listed but
        could not open or claim it; 0 when that open did not fail so.
    */
    juce::int32 openRefusal = 0;

    /** The IN endpoint's packet size, read when the device was opened. */
    int replyPacketSize = defaultPacketSize;

    /** What the IN endpoint may hold before the next frame goes out. */
    enum class Drain
    {
        none,         // the last transaction ended with exactly its reply
        afterOpen,    // a reply left by an earlier handle or program
        afterTimeout, // the reply of a frame whose read timed out
        afterFailure  // a reply kept after a failed read, or the replies of earlier frames
    };

    Drain drainBeforeNextFrame = Drain::none;

    /** Set by a drain that followed a failure: a reply may come after the drain gave up
        (a device busy for longer than the link listens), and the next frame's read would
        take it. The next transaction then listens once more after its reply, and takes
        the last reply that came as its own; when that listening ends with a failed read
        rather than a time-out, the last answer that came was broken, and the
        transaction fails as that read did.
    */
    bool replyMayStillCome = false;

    /** Where the open device sits on the bus, to tell it from another bootloader. */
    struct BusPosition
    {
        int busNumber = -1;
        int address = -1;
        std::vector<juce::uint8> ports;
        bool operator== (const BusPosition& other) const
        {
            return busNumber == other.busNumber && address == other.address && ports == other.ports;
        }
    };

    BusPosition openPosition;

private:
    CommResult transact (juce::uint8 code, const juce::uint32* words, size_t numWords);
    CommResult transactForReply (juce::uint8 code, const juce::uint32* words, size_t numWords, juce::uint32& reply);
    CommResult transfer (unsigned char endpoint, unsigned char* data, int length, int expected);
    CommResult disconnect();
    CommResult failedTransfer (unsigned char endpoint, int result);
    bool openDeviceListed() const;
    bool deviceStillAnswers();
    void drainInEndpoint();
    int readAnyReply (unsigned char* packet, int& transferred, unsigned int timeout);
    void logDiscarded (int bytes, Drain cause);
    void closeHandle (bool releaseInterface);
    int noteRefusal (int result);

    JUCE_DECLARE_NON_COPYABLE (USBBulkComm)
};
