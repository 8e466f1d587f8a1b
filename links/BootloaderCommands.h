// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "links/BootloaderCodes.h"
#include "links/USBBulkComm.h"

#include <array>
#include <functional>

/** A bootloader step: runs its transactions through the link when called, leaves the
    CommResult of the last one in the caller's variable, and returns true only when
    every transaction went through and was answered with the word it expects. A wrong
    word fails the step with the result Ok, which is how the caller tells an unexpected
    answer from a USB failure.
*/
using BootloaderStep = std::function<bool()>;

// The two queries the device check makes; the value is written only on Ok.
CommResult readDeviceType (USBBulkComm& usb, juce::uint16& value);
CommResult readDeviceValue (USBBulkComm& usb, juce::uint16& value);

BootloaderStep sendAesIv (USBBulkComm& usb, std::array<juce::uint32, 4> iv, CommResult& result);
BootloaderStep eraseFwVersion (USBBulkComm& usb, CommResult& result);

/** Sends the 256 words of one page as 18 chunks, 0x70 to 0x81 (15 words each, the
    last word alone in 0x81). Every call starts again at 0x70. The words must outlive
    the step.
*/
BootloaderStep sendPageData (USBBulkComm& usb, const juce::uint32* pageWords, CommResult& result);

/** Succeeds for either verdict, 0xC7 or 0xD7, which it leaves in reply (0 when the
    transaction failed): what a mismatch means is the caller's business.
*/
BootloaderStep checkCrc (USBBulkComm& usb, juce::uint32 pageCrc, juce::uint32& reply, CommResult& result);

BootloaderStep programPage (USBBulkComm& usb, juce::uint32 pageWord, CommResult& result);
BootloaderStep eraseEmptyPage (USBBulkComm& usb, juce::uint32 pageNumber, CommResult& result);
BootloaderStep writeFwVersion (USBBulkComm& usb, juce::uint16 version, CommResult& result);
BootloaderStep restartToNormalFirmware (USBBulkComm& usb, CommResult& result);
