// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/StatusText.h"

namespace
{
    // JUCE's own handler for a read-only editor gives a static text without a title
    // or a value: a screen reader would name it by nothing.
    struct StatusAccessibilityHandler final : public juce::AccessibilityHandler
    {
        explicit StatusAccessibilityHandler (juce::TextEditor& editor)
            : juce::AccessibilityHandler (editor, juce::AccessibilityRole::staticText, {},
                                          { std::make_unique<ShownText> (editor) })
        {
        }

        struct ShownText final : public juce::AccessibilityTextValueInterface
        {
            explicit ShownText (juce::TextEditor& e) : editor (e) {}

            bool isReadOnly() const override { return true; }
            juce::String getCurrentValueAsString() const override { return editor.getText(); }
            void setValueAsString (const juce::String&) override {}

            juce::TextEditor& editor;
        };
    };
}

StatusText::StatusText()
    : juce::TextEditor ({}, 0)
{
    setTitle ("Status");
}

void StatusText::show (const juce::String& text)
{
    if (text == getText())
        return;

    setText (text, false);

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

    if (text.isNotEmpty())
        juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

std::unique_ptr<juce::AccessibilityHandler> StatusText::createAccessibilityHandler()
{
    return std::make_unique<StatusAccessibilityHandler> (*this);
}
