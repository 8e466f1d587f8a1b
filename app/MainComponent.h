// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/ReactionTimeGuard.h"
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

    void refreshClicked();
    void updateDeviceStatus();
    void showUpgradeResult (bool success, juce::String message);

private:
    void setStatus (const juce::String& text);
    void setButtonText (const juce::String& text);

    FirmwareUpgrader upgrader;
    StatusText statusText;
    juce::TextButton actionButton;
    ReactionTimeGuard actionButtonReaction { actionButton };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
