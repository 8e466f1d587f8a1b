// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "links/BootloaderCommands.h"

namespace
{
    // A reply word the step does not take may be an earlier frame's answer, read out of
    // step: the link reads the endpoint empty before the next frame.
    bool taken (USBBulkComm& usb, CommResult result, bool expected)
    {
        // Only a complete exchange with the wrong word is reported to the link. A failed
        // transaction does not count as an untaken reply.
        if (result == CommResult::Ok && ! expected)
            usb.replyNotTaken();

        // A wrong word therefore fails the step with result still Ok, and a failed transaction
        // fails it whatever the word.
        return result == CommResult::Ok && expected;
    }

    bool accepted (USBBulkComm& usb, CommResult result, juce::uint32 reply, juce::uint32 expected)
    {
        return taken (usb, result, reply == expected);
    }

    // usb and result are held by reference and must outlive the step. code and value are copied,
    // so each call of the step resends the same frame.
    BootloaderStep valueStep (USBBulkComm& usb, juce::uint8 code, juce::uint32 value, CommResult& result)
    {
        return [&usb, code, value, &result] {
            // Starts at 0 so that a failed transaction compares against a word that matches none
            // of the reply codes.
            juce::uint32 reply = 0;
            result = usb.transactValue (code, value, reply);
            return accepted (usb, result, reply, Bootloader::ReplyOk);
        };
    }

    BootloaderStep commandStep (USBBulkComm& usb, juce::uint8 code, CommResult& result)
    {
        return [&usb, code, &result] {
            juce::uint32 reply = 0;
            result = usb.transactCommand (code, reply);
            return accepted (usb, result, reply, Bootloader::ReplyOk);
        };
    }
}

// No reply word is compared here: a query reply's check is the link's complement test, which
// yields BadResponse.
CommResult readDeviceType (USBBulkComm& usb, juce::uint16& value)
{
    return usb.transactQuery (Bootloader::QueryDeviceType, value);
}

CommResult readDeviceValue (USBBulkComm& usb, juce::uint16& value)
{
    return usb.transactQuery (Bootloader::QueryDeviceValue, value);
}

// The IV is captured by value, so the caller's array need not outlive the step.
BootloaderStep sendAesIv (USBBulkComm& usb, std::array<juce::uint32, 4> iv, CommResult& result)
{
    return [&usb, iv, &result] {
        juce::uint32 reply = 0;
        result = usb.transactIv (iv[0], iv[1], iv[2], iv[3], reply);
        return accepted (usb, result, reply, Bootloader::ReplyOk);
    };
}

BootloaderStep eraseFwVersion (USBBulkComm& usb, CommResult& result)
{
    return commandStep (usb, Bootloader::EraseFwVersion, result);
}

BootloaderStep sendPageData (USBBulkComm& usb, const juce::uint32* pageWords, CommResult& result)
{
    return [&usb, pageWords, &result] {
        // chunk runs from 0 to 0x81 − 0x70 = 17, which makes eighteen frames. Chunk 17 starts at
        // word 15 × 17 = 255, the page's last word.
        for (int chunk = 0; chunk <= Bootloader::PageDataLast - Bootloader::PageDataFirst; ++chunk)
        {
            const auto code = (juce::uint8) (Bootloader::PageDataFirst + chunk);
            const auto isLast = code == Bootloader::PageDataLast;
            juce::uint32 reply = 0;
            result = usb.transactChunk (code, pageWords + Bootloader::wordsPerChunk * chunk, reply);

            // Chunks 0x70 to 0x80 must answer 0xC1 and 0x81 must answer 0xC0. The first failed or
            // wrong chunk ends the step, its outcome stays in result, and no later chunk is sent.
            if (! accepted (usb, result, reply, isLast ? Bootloader::ReplyOk : Bootloader::ReplyChunkOk))
                return false;
        }

        return true;
    };
}

BootloaderStep checkCrc (USBBulkComm& usb, juce::uint32 pageCrc, juce::uint32& reply, CommResult& result)
{
    return [&usb, pageCrc, &reply, &result] {
        result = usb.transactValue (Bootloader::CheckCrc, pageCrc, reply);
        // Either verdict is taken; any other word is reported to the link like a wrong reply.
        return taken (usb, result, reply == Bootloader::ReplyCrcMatch || reply == Bootloader::ReplyCrcMismatch);
    };
}

BootloaderStep programPage (USBBulkComm& usb, juce::uint32 pageWord, CommResult& result)
{
    return valueStep (usb, Bootloader::ProgramPage, pageWord, result);
}

BootloaderStep eraseEmptyPage (USBBulkComm& usb, juce::uint32 pageNumber, CommResult& result)
{
    return valueStep (usb, Bootloader::EraseEmptyPage, pageNumber, result);
}

// The 16-bit version widens to the 32-bit value word with its upper half zero.
BootloaderStep writeFwVersion (USBBulkComm& usb, juce::uint16 version, CommResult& result)
{
    return valueStep (usb, Bootloader::WriteFwVersion, version, result);
}

BootloaderStep restartToNormalFirmware (USBBulkComm& usb, CommResult& result)
{
    return commandStep (usb, Bootloader::Restart, result);
}
