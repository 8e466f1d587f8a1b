// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor that bench/app_figures.sh measures the program against: a JUCE window
// built from the same modules with the same flags, the program's size and kind of
// window (native title bar, resizable, centred), with a label and a button, doing
// nothing else.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    struct Content final : public juce::Component
    {
        Content()
        {
            label.setJustificationType (juce::Justification::centred);
            addAndMakeVisible (label);
            addAndMakeVisible (button);
            setSize (500, 300);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xff555555));
        }

        void resized() override
        {
            label.setBounds (15, 15, getWidth() - 30, getHeight() - 100);
            button.setBounds (getWidth() / 2 - 50, getHeight() - 60, 100, 30);
        }

        juce::Label label { {}, "A bare JUCE window" };
        juce::TextButton button { "Refresh" };
    };

    // Made as app/Main.cpp makes the program's window, line for line, with other
    // content: a floor of another kind of window would measure something else.
    struct Window final : public juce::DocumentWindow
    {
        explicit Window (const juce::String& name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons,
                              false)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new Content(), true);
            setResizable (true, true);
            centreWithSize (getWidth(), getHeight());
            addToDesktop();
            setVisible (true);
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }
    };

    struct BareWindowApplication final : public juce::JUCEApplication
    {
        const juce::String getApplicationName() override { return "Bare JUCE window"; }
        const juce::String getApplicationVersion() override { return "1.0"; }
        bool moreThanOneInstanceAllowed() override { return true; }

        void initialise (const juce::String&) override { window = std::make_unique<Window> (getApplicationName()); }
        void shutdown() override { window = nullptr; }

        std::unique_ptr<Window> window;
    };
}

START_JUCE_APPLICATION (BareWindowApplication)
