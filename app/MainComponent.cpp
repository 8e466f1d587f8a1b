// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/MainComponent.h"

#include "upgrade/SupportLog.h"

MainComponent::MainComponent()
    : upgrader ([this] (bool success, juce::String message) { showUpgradeResult (success, std::move (message)); }),
      actionButton ("Refresh")
{
    addAndMakeVisible (actionButton);
    addAndMakeVisible (statusText);

    actionButton.onClick = [this] { refreshClicked(); };

    statusText.setJustification (juce::Justification::centred);
    statusText.setMultiLine (true);
    statusText.setScrollbarsShown (false);
    statusText.setReadOnly (true);
    statusText.setFont (juce::Font (16.0f, juce::Font::plain));

    setSize (500, 300);

    // The first check runs before the window is shown, so the first text the user
    // sees is already its outcome.
    updateDeviceStatus();
}

MainComponent::~MainComponent()
{
    // Only raises the flag: the upgrader's own destruction waits for its thread.
    upgrader.signalThreadShouldExit();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff555555));
}

void MainComponent::resized()
{
    const auto width = getWidth(), height = getHeight();
    statusText.setBounds (15, 15, width - 30, height - 100);
    actionButton.setBounds (width / 2 - 50, height - 60, 100, 30);
}

void MainComponent::setStatus (const juce::String& text)
{
    statusText.show (text);
}

void MainComponent::setButtonText (const juce::String& text)
{
    actionButton.setButtonText (text);

    // The button's accessible title is its text, but JUCE does not tell assistive
    // technology when that changes.
    if (auto* handler = actionButton.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

void MainComponent::refreshClicked()
{
    setStatus ("Refreshing...");
    startTimer (100); // a second click within 100 ms restarts the interval: one check
}

void MainComponent::timerCallback()
{
    stopTimer();
    updateDeviceStatus();
}

void MainComponent::updateDeviceStatus()
{
    juce::Time::waitForMillisecondCounter (juce::Time::getMillisecondCounter() + 300);

    if (! upgrader.checkDevice())
    {
        // Only reached from start-up and from Refresh, so the button reads "Refresh".
        setStatus (upgrader.errorMessage);
        SupportLog::write ("Device check: " + upgrader.errorMessage);
        return;
    }

    const juce::String readyText ("Orbitick connected, ready to upgrade.");
    setStatus (readyText);
    SupportLog::write ("Device check: " + readyText);
    setButtonText ("Upgrade");
    // Clicks made during the check, or in the instant the label changed, were meant
    // for "Refresh": they reach the button only now, and must not start the upgrade.
    actionButtonReaction.labelChanged();
    actionButton.onClick = [this] {
        if (! actionButtonReaction.clickCounts())
            return;

        actionButton.setEnabled (false);
        setStatus ("");
        upgrader.launchThread();
    };
}

void MainComponent::showUpgradeResult (bool success, juce::String message)
{
    const auto text = success ? juce::String ("Firmware upgraded successfully!\n\nYou may now delete all these utility programs")
                              : "Upgrade failed: " + message;

    // The box is given a callback that does nothing: with modal loops compiled into
    // JUCE (the tests pump the message loop), a native box without one is run to its
    // end right here on Windows, holding back the status text and the button below.
    if (! success)
        juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Orbitick Upgrade", text,
                                                     nullptr, juce::ModalCallbackFunction::create ([] (int) {}));

    setStatus (text);

    if (success)
    {
        setButtonText ("Exit");
        actionButton.onClick = [] { juce::JUCEApplicationBase::getInstance()->systemRequestedQuit(); };
    }
    else
    {
        setButtonText ("Refresh");
        actionButton.onClick = [this] { refreshClicked(); };
    }

    actionButton.setEnabled (true);
}
