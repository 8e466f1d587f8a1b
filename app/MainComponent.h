#pragma once

#include "app/StatusText.h"
#include "upgrade/FirmwareUpgrader.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The whole user interface: a status text and one button whose label and action
    follow the flow. "Refresh" checks the device again, "Upgrade" starts the upgrade
    behind its progress window, "Exit" quits after a successful upgrade.
*/
class MainComponent : public juce::Component,
                      public juce::Timer
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The button's own presses and releases, heard as its mouse listener.
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void refreshClicked();
    void updateDeviceStatus();
    void showUpgradeResult (bool success, juce::String message);

private:
    void setStatus (const juce::String& text);
    void setButtonText (const juce::String& text);

    FirmwareUpgrader upgrader;
    StatusText statusText;
    juce::TextButton actionButton;

    // When the button began to offer the upgrade, and whether the press being handled
    // was made before that: the second click of a double-click on "Refresh" arrives
    // while the check holds the message thread, and is delivered to "Upgrade" after it.
    juce::Time upgradeOfferedAt;
    bool pressCameBeforeOffer = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
