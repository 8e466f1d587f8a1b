// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The main component's status text: a read-only text editor that assistive
    technology reads as a static text titled "Status" whose value is the text shown.
    Every new text is also announced, so that a user who cannot see the window hears
    when a check or an upgrade has ended and what it found.
*/
class StatusText : public juce::TextEditor
{
public:
    StatusText();

    /** Shows the text and announces it, when it differs from the one shown; an empty
        text is only shown.
    */
    void show (const juce::String& text);

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusText)
};
