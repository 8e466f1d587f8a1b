// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "links/CommResult.h"

#include <juce_core/juce_core.h>

struct libusb_device_handle;

/** The bulk link to the Orbitick's USB bootloader (28e9:a1e4, interface 0, bulk
    OUT 0x01 and IN 0x81). Strictly stop-and-wait: one frame of 1 to 16 little-endian
    words goes out, one 32-bit reply word comes back; every libusb outcome becomes a
    CommResult. Remembers the last command, libusb result and reply for the support
    text that error messages carry. Never retries and never sends a frame by itself;
    between frames it only keeps the link in step: it clears a stalled endpoint, and
    reads away a reply that came after its read had timed out.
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

    /** How long the IN endpoint is listened to for a reply that came after its read
        timed out, before the next frame goes out.
    */
    static constexpr unsigned int lateReplyTimeoutMs = 100;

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

    /** Set when a reply read timed out: the reply may still come and must not be taken
        for the answer to the next frame.
    */
    bool replyMayBeLate = false;

private:
    CommResult transact (juce::uint8 code, const juce::uint32* words, size_t numWords);
    CommResult transactForReply (juce::uint8 code, const juce::uint32* words, size_t numWords, juce::uint32& reply);
    CommResult transfer (unsigned char endpoint, unsigned char* data, int length, int expected);
    CommResult disconnect();
    CommResult failedTransfer (unsigned char endpoint, int result);
    bool bootloaderListed() const;
    void discardLateReplies();
    void closeHandle (bool releaseInterface);
    int noteRefusal (int result);

    JUCE_DECLARE_NON_COPYABLE (USBBulkComm)
};
