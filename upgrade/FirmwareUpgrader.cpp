// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/FirmwareUpgrader.h"

#include "upgrade/SupportLog.h"

FirmwareUpgrader::FirmwareUpgrader (CompletionCallback onCompleteToUse)
    : juce::ThreadWithProgressWindow ("Upgrade in progress", true, false),
      onComplete (std::move (onCompleteToUse))
{
    colourProgressWindow();
    nameProgressWindow();

    // JUCE makes the progress window with the upgrader and puts it on the desktop,
    // hidden. There its native window's vertical-blank timer runs at the display's
    // rate and its bar's timer every 30 ms, for as long as the program is open. So
    // between runs it stays off the desktop with its bar hidden.
    keepProgressWindowReady (false);
}

void FirmwareUpgrader::launchThread (juce::Thread::Priority threadPriority)
{
    keepProgressWindowReady (true);
    juce::ThreadWithProgressWindow::launchThread (threadPriority);
}

void FirmwareUpgrader::keepProgressWindowReady (bool forARun)
{
    auto* window = getAlertWindow();

    if (forARun)
    {
        if (! window->isOnDesktop())
            window->addToDesktop();

        if (progressBar != nullptr)
            progressBar->setVisible (true);

        return;
    }

    if (progressBar != nullptr)
        progressBar->setVisible (false);

    window->removeFromDesktop();
}

FirmwareUpgrader::~FirmwareUpgrader()
{
    // Thread::stopThread would kill the worker once its time-out passed, possibly
    // inside libusb with the link and the image about to be destroyed under it.
    // Instead the worker is asked to leave and waited for: it checks the flag between
    // steps, and a step ends within a bounded time because every USB transfer gives up
    // after 1000 ms. No completion callback follows.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void FirmwareUpgrader::colourProgressWindow()
{
    auto* window = getAlertWindow();
    window->setColour (juce::AlertWindow::backgroundColourId, juce::Colours::darkgrey);
    window->setColour (juce::AlertWindow::textColourId, juce::Colours::white);

    for (auto* child : window->getChildren())
    {
        if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
        {
            bar->setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff90a0b0));
            bar->setColour (juce::ProgressBar::foregroundColourId, juce::Colours::white);
            break;
        }
    }
}

// For assistive technology; nothing drawn changes. JUCE already gives the window's
// message as its description (and a transparent label) and the bar's value; the window
// gets its own title as its accessible name (else it would bear the application's),
// and the bar the status message (see showStatus), so that it reads as
// "Uploading firmware to device..." at 45 %.
void FirmwareUpgrader::nameProgressWindow()
{
    auto* window = getAlertWindow();
    window->setTitle (window->getName());

    for (auto* child : window->getChildren())
        if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
            progressBar = bar;
}

void FirmwareUpgrader::showProgress (double value)
{
    setProgress (value);

    if (progressListener)
        progressListener (value);
}

void FirmwareUpgrader::showStatus (const juce::String& text)
{
    setStatusMessage (text);

    // The window takes the message on the message thread; so does the bar's title.
    juce::MessageManager::callAsync ([bar = progressBar, text] {
        if (bar == nullptr)
            return;

        bar->setTitle (text);

        if (auto* handler = bar->getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
    });

    if (statusListener)
        statusListener (text);
}

bool FirmwareUpgrader::fail (const juce::String& text)
{
    errorMessage = text;
    return false;
}

namespace
{
    juce::String millisecondsSince (double start)
    {
        return juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start)) + " ms";
    }
}

void FirmwareUpgrader::run()
{
    runStarted = true;
    SupportLog::write ("Upgrade started");
    const auto started = juce::Time::getMillisecondCounterHiRes();
    upgradeSucceeded = false;

    runPhases();

    if (upgradeSucceeded)
        SupportLog::write ("Upgrade succeeded after " + millisecondsSince (started));
    else if (threadShouldExit())
        SupportLog::write ("Upgrade stopped after " + millisecondsSince (started) + ": the program is closing");
    else
        SupportLog::write ("Upgrade failed after " + millisecondsSince (started) + ": " + errorMessage);
}

bool FirmwareUpgrader::runPhase (const juce::String& name, const std::function<bool()>& phase)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto succeeded = phase();
    const auto ended = succeeded ? "took " : (threadShouldExit() ? "stopped after " : "failed after ");
    SupportLog::write ("Phase \"" + name + "\" " + ended + millisecondsSince (started));
    return succeeded;
}

void FirmwareUpgrader::runPhases()
{
    if (! runPhase ("image check", [this] { return loadImage(); }) || threadShouldExit())
        return;

    const juce::String verifying ("Verifying firmware..."), uploading ("Uploading firmware to device..."),
        waiting ("Waiting for device to restart...");

    showStatus (verifying);

    if (! runPhase (verifying, [this] { return verifyFirmware(); }) || threadShouldExit())
        return;

    showStatus (uploading);

    if (! runPhase (uploading, [this] { return uploadFirmware(); }) || threadShouldExit())
        return;

    showStatus (waiting);

    if (! runPhase (waiting, [this] { return waitForRestart(); }) || threadShouldExit())
        return;

    upgradeSucceeded = true;
    showProgress (1.0);
}

bool FirmwareUpgrader::loadImage()
{
    // An image without page records passes the image check, but writing it would
    // erase pages 4-31 and record a version on a device left with no firmware.
    if (image.loadAndVerify() == 0 && image.pageCount > 0)
        return true;

    return fail ("An internal error happen while checking the Firmware - please contact support");
}

bool FirmwareUpgrader::waitForRestart()
{
    for (int poll = 0; poll < 20; ++poll)
    {
        showProgress (poll / 20.0 * 0.9);
        wait (100);

        if (threadShouldExit())
            return false;

        if (midi.findDevice())
            return true;
    }

    return fail ("Upgrade was successful, but failed to reconnect to the device after restarting");
}

void FirmwareUpgrader::threadComplete (bool)
{
    // JUCE has hidden the window.
    keepProgressWindowReady (false);

    // JUCE's progress window reports the end of a worker that it could not start as it
    // does any other end.
    if (! runStarted.exchange (false))
    {
        upgradeSucceeded = false;
        errorMessage = errorMessageFor (CommResult::InternalError);
        SupportLog::write ("Upgrade could not start: " + errorMessage);
    }

    const auto outcome = upgradeSucceeded ? juce::String() : errorMessage;

    if (onComplete)
        onComplete (upgradeSucceeded, outcome);
}
