#include "upgrade/FirmwareUpgrader.h"

FirmwareUpgrader::FirmwareUpgrader (CompletionCallback onCompleteToUse)
    : juce::ThreadWithProgressWindow ("Upgrade in progress", true, false),
      onComplete (std::move (onCompleteToUse))
{
    colourProgressWindow();
    nameProgressWindow();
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
    juce::MessageManager::callAsync ([bar = progressBar, text]
    {
        if (bar == nullptr)
            return;

        bar->setTitle (text);

        if (auto* handler = bar->getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
    });

    if (statusListener)
        statusListener (text);
}

void FirmwareUpgrader::run()
{
    upgradeSucceeded = false;

    if (image.loadAndVerify() != 0 || image.pageCount == 0)
    {
        // An image without page records passes the image check, but writing it would
        // erase pages 4-31 and record a version on a device left with no firmware.
        errorMessage = "An internal error happen while checking the Firmware - please contact support";
        return;
    }

    if (threadShouldExit())
        return;

    showStatus ("Verifying firmware...");

    if (! verifyFirmware() || threadShouldExit())
        return;

    showStatus ("Uploading firmware to device...");

    if (! uploadFirmware() || threadShouldExit())
        return;

    showStatus ("Waiting for device to restart...");

    for (int poll = 0; poll < 20; ++poll)
    {
        showProgress (poll / 20.0 * 0.9);
        wait (100);

        if (threadShouldExit())
            return;

        if (midi.findDevice())
            break;

        if (poll == 19)
        {
            errorMessage = "Upgrade was successful, but failed to reconnect to the device after restarting";
            return;
        }
    }

    if (threadShouldExit())
        return;

    upgradeSucceeded = true;
    showProgress (1.0);
}

void FirmwareUpgrader::threadComplete (bool)
{
    const auto outcome = upgradeSucceeded ? juce::String() : errorMessage;

    if (onComplete)
        onComplete (upgradeSucceeded, outcome);
}
