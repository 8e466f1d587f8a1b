#include "upgrade/FirmwareUpgrader.h"
#include "upgrade/FirmwareVersion.h"
#include "upgrade/SupportLog.h"

namespace
{
    constexpr int attemptsPerStep = 3;
    constexpr juce::uint32 firstErasablePage = 4, lastErasablePage = 31;
    const char* const firmwareVersionText = "3.1";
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

bool FirmwareUpgrader::verifyFirmware()
{
    showProgress (0.0);

    if (threadShouldExit())
        return false;

    showProgress (0.1);
    const auto numPages = image.pageCount;
    const auto stepSize = 0.9 / numPages;
    image.currentPage = 0;
    int pagesDone = 0;
    std::array<juce::uint32, FirmwareImage::wordsPerPage> pageWords;

    for (bool anotherFollows = true; anotherFollows;)
    {
        if (threadShouldExit())
            return false;

        image.copyPageData (image.currentPage, pageWords.data());
        juce::String errorText;
        const auto verdict = sendPage (pageWords.data(), image.pageCrc (image.currentPage), errorText);

        if (verdict == 0)
        {
            errorMessage = errorText;
            return false;
        }

        if (verdict != Bootloader::ReplyCrcMatch)
        {
            errorMessage = "The firmware seems to be invalid, please try again and contact support";
            return false;
        }

        anotherFollows = image.currentPage < numPages - 1;

        if (anotherFollows)
            ++image.currentPage;

        ++pagesDone;
        showProgress (0.1 + pagesDone * stepSize);
    }

    showProgress (1.0);
    return true;
}

bool FirmwareUpgrader::uploadFirmware()
{
    const juce::String versionText (firmwareVersionText);
    showProgress (0.0);
    CommResult result = CommResult::Ok;

    // A step of this pass that failed all its attempts leaves the words for its last result.
    const auto runPassStep = [this, &result] (const char* label, BootloaderStep step)
    {
        if (runStep (label, std::move (step)))
            return true;

        errorMessage = errorMessageFor (result);
        return false;
    };

    if (! runPassStep ("send AES IV", sendAesIv (usb, image.aesIv(), result)))
        return false;

    if (threadShouldExit())
        return false;

    showProgress (0.05);

    if (! runPassStep ("erase FW version", eraseFwVersion (usb, result)))
        return false;

    if (threadShouldExit())
        return false;

    showProgress (0.1);

    // Each page moves the bar twice: once tested, once programmed.
    const auto numPages = image.pageCount;
    const auto stepSize = (0.75 / numPages) * 0.5;
    int k = 0;
    image.currentPage = 0;
    std::array<juce::uint32, FirmwareImage::wordsPerPage> pageWords;

    for (bool anotherFollows = true; anotherFollows;)
    {
        image.copyPageData (image.currentPage, pageWords.data());
        const auto pageCrc = image.pageCrc (image.currentPage);
        juce::String errorText;
        auto verdict = sendPage (pageWords.data(), pageCrc, errorText);

        if (verdict == 0)
        {
            errorMessage = errorText;
            return false;
        }

        if (verdict != Bootloader::ReplyCrcMatch)
        {
            // One more sending of the same page; a second mismatch is final.
            SupportLog::write ("Page " + juce::String (image.pageWord (image.currentPage) & FirmwareImage::pageNumberMask)
                               + " failed its CRC check, sending it again (support info: " + usb.getSupportInfo() + ")");
            verdict = sendPage (pageWords.data(), pageCrc, errorText);

            if (verdict == 0)
            {
                errorMessage = errorText;
                return false;
            }

            if (verdict != Bootloader::ReplyCrcMatch)
            {
                errorMessage = "An error occured while writing the firmware (invalid CRC), please try again (support info: "
                               + usb.getSupportInfo() + ")";
                return false;
            }
        }

        if (threadShouldExit())
            return false;

        showProgress (0.1 + ++k * stepSize);

        if (! runPassStep ("program page", programPage (usb, image.pageWord (image.currentPage), result)))
            return false;

        anotherFollows = image.currentPage < numPages - 1;

        if (anotherFollows)
            ++image.currentPage;

        if (threadShouldExit())
            return false;

        showProgress (0.1 + ++k * stepSize);
    }

    // Pages 4-31 that the image leaves empty are erased; pages above 31 are left alone.
    juce::Array<juce::uint32> emptyPages;

    for (auto page = firstErasablePage; page <= lastErasablePage; ++page)
        if (! image.pageNumbers.contains (page))
            emptyPages.add (page);

    for (auto page : emptyPages)
    {
        if (! runPassStep ("erase empty page", eraseEmptyPage (usb, page, result)))
            return false;

        if (threadShouldExit())
            return false;

        showProgress (0.9);
    }

    if (! runPassStep ("write FW version", writeFwVersion (usb, encodeFirmwareVersion (versionText), result)))
        return false;

    if (threadShouldExit())
        return false;

    showProgress (0.95);

    if (! runStep ("restart to normal firmware", restartToNormalFirmware (usb, result)))
    {
        errorMessage = "Upgrade was successful, but failed to restart the device: " + errorMessageFor (result);
        return false;
    }

    showProgress (1.0);
    return true;
}
