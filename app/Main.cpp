#include <juce_gui_basics/juce_gui_basics.h>

// Until the main component lands: the titled window with an empty status text.
class NewProjectApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override       { return "Upgrade Orbitick Bootloader Step 2"; }
    const juce::String getApplicationVersion() override    { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override             { return true; }

    void initialise (const juce::String&) override
    {
        mainWindow.reset (new juce::DocumentWindow (getApplicationName(), juce::Colours::darkgrey, juce::DocumentWindow::allButtons));
        mainWindow->setUsingNativeTitleBar (true);
        mainWindow->centreWithSize (500, 300);
        mainWindow->setVisible (true);
    }

    void shutdown() override                                { mainWindow = nullptr; }
    void systemRequestedQuit() override                     { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<juce::DocumentWindow> mainWindow;
};

START_JUCE_APPLICATION (NewProjectApplication)
