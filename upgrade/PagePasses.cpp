// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/FirmwareUpgrader.h"
#include "upgrade/FirmwareVersion.h"
#include "upgrade/SupportLog.h"

#include <FirmwareVersionText.h>

namespace
{
    constexpr int attemptsPerStep = 3;
    constexpr juce::uint32 firstErasablePage = 4, lastErasablePage = 31;

    // Each pass runs the bar from 0 to 1. Verifying: 0.1 before the first page, the
    // rest shared by the pages.
    namespace VerifyingBar
    {
        constexpr double pagesStart = 0.1, pagesShare = 0.9;
    }

    // Writing: 0.05 after the IV, 0.1 after the version erase, 0.75 shared by the pages
    // (each moves it twice: once tested, once programmed), 0.9 after each empty page
    // erased, 0.95 after the version write, 1.0 after the restart command.
    namespace WritingBar
    {
        constexpr double ivSent = 0.05, versionErased = 0.1, pagesShare = 0.75, emptyPageErased = 0.9,
                         versionWritten = 0.95;
    }

    using PageWords = std::array<juce::uint32, FirmwareImage::wordsPerPage>;
}

bool FirmwareUpgrader::runStep (juce::String label, BootloaderStep step)
{
    // Repeated at once, nothing reset in between: each attempt repeats the whole
    // operation (a page from its first chunk). Only a failed attempt is logged, so a
    // sound upgrade writes nothing between its phases.
    for (int attempt = 1; attempt <= attemptsPerStep; ++attempt)
    {
        if (step())
            return true;

        SupportLog::write ("Step \"" + label + "\" attempt " + juce::String (attempt) + " of "
                           + juce::String (attemptsPerStep) + " failed (support info: " + usb.getSupportInfo() + ")");
    }

    return false;
}

int FirmwareUpgrader::sendPage (const juce::uint32* pageWords, juce::uint32 pageCrc, juce::String& errorText)
{
    CommResult result = CommResult::Ok;

    if (! runStep ("send page data", sendPageData (usb, pageWords, result)))
    {
        errorText = errorMessageFor (result);
        return 0;
    }

    juce::uint32 reply = 0;

    if (! runStep ("check CRC", checkCrc (usb, pageCrc, reply, result)))
    {
        errorText = errorMessageFor (result);
        return 0;
    }

    return (int) reply;
}

bool FirmwareUpgrader::runPassStep (const juce::String& label, BootloaderStep step, const CommResult& result,
                                    double progressAfter)
{
    if (! runStep (label, std::move (step)))
        return fail (errorMessageFor (result));

    return advanceBar (progressAfter);
}

bool FirmwareUpgrader::advanceBar (double value)
{
    if (threadShouldExit())
        return false;

    showProgress (value);
    return true;
}

int FirmwareUpgrader::transferPage (const juce::uint32* pageWords)
{
    juce::String errorText;
    const auto verdict = sendPage (pageWords, image.pageCrc (image.currentPage), errorText);

    if (verdict == 0)
        fail (errorText);

    return verdict;
}

bool FirmwareUpgrader::sendPageForWriting (const juce::uint32* pageWords)
{
    auto verdict = transferPage (pageWords);

    if (verdict != 0 && verdict != Bootloader::ReplyCrcMatch)
    {
        // One more sending of the same page; a second mismatch is final.
        SupportLog::write ("Page " + juce::String (image.pageWord (image.currentPage) & FirmwareImage::pageNumberMask)
                           + " failed its CRC check, sending it again (support info: " + usb.getSupportInfo() + ")");
        verdict = transferPage (pageWords);

        if (verdict != 0 && verdict != Bootloader::ReplyCrcMatch)
            return fail ("An error occured while writing the firmware (invalid CRC), please try again (support info: "
                         + usb.getSupportInfo() + ")");
    }

    return verdict == Bootloader::ReplyCrcMatch;
}

bool FirmwareUpgrader::verifyFirmware()
{
    showProgress (0.0);

    if (! advanceBar (VerifyingBar::pagesStart))
        return false;

    const auto pageShare = VerifyingBar::pagesShare / image.pageCount;
    PageWords pageWords;

    for (image.currentPage = 0;; ++image.currentPage)
    {
        if (threadShouldExit())
            return false;

        image.copyPageData (image.currentPage, pageWords.data());
        const auto verdict = transferPage (pageWords.data());

        if (verdict == 0)
            return false;

        // Nothing is written yet: a page that does not arrive intact stops the upgrade.
        if (verdict != Bootloader::ReplyCrcMatch)
            return fail ("The firmware seems to be invalid, please try again and contact support");

        showProgress (VerifyingBar::pagesStart + (image.currentPage + 1) * pageShare);

        if (image.currentPage == image.pageCount - 1)
            break;
    }

    showProgress (1.0);
    return true;
}

bool FirmwareUpgrader::uploadFirmware()
{
    showProgress (0.0);
    CommResult result = CommResult::Ok;

    if (! runPassStep ("send AES IV", sendAesIv (usb, image.aesIv(), result), result, WritingBar::ivSent)
        || ! runPassStep ("erase FW version", eraseFwVersion (usb, result), result, WritingBar::versionErased))
        return false;

    const auto halfPageShare = WritingBar::pagesShare / image.pageCount * 0.5;
    const auto afterMoves = [halfPageShare] (int moves) { return WritingBar::versionErased + moves * halfPageShare; };
    PageWords pageWords;

    for (image.currentPage = 0;; ++image.currentPage)
    {
        const auto movesBefore = 2 * image.currentPage;
        image.copyPageData (image.currentPage, pageWords.data());

        if (! sendPageForWriting (pageWords.data()) || ! advanceBar (afterMoves (movesBefore + 1)))
            return false;

        if (! runPassStep ("program page", programPage (usb, image.pageWord (image.currentPage), result), result,
                           afterMoves (movesBefore + 2)))
            return false;

        if (image.currentPage == image.pageCount - 1)
            break;
    }

    // Pages 4-31 that the image leaves empty are erased; pages above 31 are left alone.
    for (auto page = firstErasablePage; page <= lastErasablePage; ++page)
    {
        const auto isEmpty = ! image.pageNumbers.contains (page);

        if (isEmpty && ! runPassStep ("erase empty page", eraseEmptyPage (usb, page, result), result, WritingBar::emptyPageErased))
            return false;
    }

    const auto version = encodeFirmwareVersion (firmwareVersionText);

    if (! runPassStep ("write FW version", writeFwVersion (usb, version, result), result, WritingBar::versionWritten))
        return false;

    if (! runStep ("restart to normal firmware", restartToNormalFirmware (usb, result)))
        return fail ("Upgrade was successful, but failed to restart the device: " + errorMessageFor (result));

    showProgress (1.0);
    return true;
}
