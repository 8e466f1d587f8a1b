// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ProductInfo.h"
#include "app/MainComponent.h"
#include "app/PendingXEventsPump.h"
#include "upgrade/SupportLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

class NewProjectApplication : public juce::JUCEApplication
{
public:
    NewProjectApplication() = default;

    ~NewProjectApplication() override
    {
        pendingXEvents = nullptr;
        mainWindow = nullptr;
        closeSupportLog();
    }

    const juce::String getApplicationName() override { return ProductInfo::name; }
    const juce::String getApplicationVersion() override { return ProductInfo::version; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // Before the window, whose first device check is logged already.
        juce::Logger::setCurrentLogger (&supportLog);
        SupportLog::write (SupportLog::describeStart (getApplicationVersion()));

        mainWindow.reset (new MainWindow (getApplicationName()));
        // On the main window's vertical blank, which every other window's traffic
        // shares the X connection with.
        pendingXEvents = std::make_unique<PendingXEventsPump> (*mainWindow);
    }

    void shutdown() override
    {
        pendingXEvents = nullptr;
        mainWindow = nullptr;
        closeSupportLog();
    }

    void anotherInstanceStarted (const juce::String&) override {}

    void systemRequestedQuit() override
    {
        quit();
    }

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons,
                              false)
        {
            // The component checks the device while it is built, so the window only
            // appears once the first status is known. It goes on the desktop once,
            // complete: on X11 a window put there at once is mapped at 128 x 128 during
            // that check, and the native title bar and the resizer each replace it.
            setUsingNativeTitleBar (true);
            setContentOwned (new MainComponent(), true);
            setResizable (true, true);
            centreWithSize (getWidth(), getHeight());
            addToDesktop();
            setVisible (true);
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    void closeSupportLog()
    {
        if (juce::Logger::getCurrentLogger() == &supportLog)
            juce::Logger::setCurrentLogger (nullptr);
    }

    SupportLog supportLog;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<PendingXEventsPump> pendingXEvents;
};

START_JUCE_APPLICATION (NewProjectApplication)
