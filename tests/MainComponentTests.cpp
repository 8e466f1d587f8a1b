// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "HoldGate.h"
#include "PumpUntil.h"
#include "ScreenReaderDouble.h"
#include "UpgradeHarness.h"
#include "TemporarySupportLog.h"
#include "XServerInput.h"
#include "app/MainComponent.h"
#include "app/PendingXEventsPump.h"
#include "app/ReactionTimeGuard.h"

#include <libusb.h>

#include <gtest/gtest.h>

namespace
{
    const juce::String noDeviceText = "No Orbitick found, please check your USB connection.\nThe device should show \"UPG\", and have a green light.";
    const juce::String readyText = "Orbitick connected, ready to upgrade.";
    const juce::String successText = "Firmware upgraded successfully!\n\nYou may now delete all these utility programs";

    template <typename Type>
    Type* childOfType (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (auto* typed = dynamic_cast<Type*> (child))
                return typed;

        return nullptr;
    }

    void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    // The alert window of this name that is on the screen, if there is one.
    juce::AlertWindow* visibleAlertWindow (const juce::String& name)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                if (window->getName() == name && window->isVisible())
                    return window;

        return nullptr;
    }

    // The warning box, if one is on the screen: its title is the window's name.
    juce::AlertWindow* warningBox() { return visibleAlertWindow ("Orbitick Upgrade"); }

    void closeWarningBoxes()
    {
        while (auto* box = warningBox())
        {
            box->exitModalState (0);
            pump (50);

            if (warningBox() == box)
                delete box;
        }
    }

    // The progress window, while it is on the screen.
    juce::AlertWindow* progressWindow() { return visibleAlertWindow ("Upgrade in progress"); }

    // The message thread's clock as the button's reaction time reads it, stopped where
    // the test puts it: what is handled meanwhile is handled at that moment, however
    // long the machine takes.
    struct StoppedClock
    {
        StoppedClock()
        {
            ReactionTimeGuard::setClockForTesting ([this] { return now; });
        }
        ~StoppedClock() { ReactionTimeGuard::setClockForTesting ({}); }

        double now = 1.0e6;
    };

#if JUCE_WINDOWS
    // On Windows the warning box is the system's own dialog: JUCE runs it in a modal
    // loop of its own on the message thread, so it is not on JUCE's desktop and the
    // test cannot pump past it. A hook on the message thread sees it come up: it notes
    // what the main component showed at that moment, reads the texts of the box's
    // controls, and presses its one button as a user would. (Wine builds its task
    // dialog from plain controls; Windows' own draws the text itself.)
    struct SystemWarningBox
    {
        explicit SystemWarningBox (std::function<void (SystemWarningBox&)> noteWindowState)
            : noteWindow (std::move (noteWindowState))
        {
            current = this;
            hook = SetWindowsHookExW (WH_CBT, onWindowEvent, nullptr, GetCurrentThreadId());
        }

        ~SystemWarningBox()
        {
            UnhookWindowsHookEx (hook);
            current = nullptr;
        }

        juce::StringArray controls; // "class:text" of each control of the box
        juce::String statusWhenShown;
        bool buttonEnabledWhenShown = false, shown = false, closed = false;

    private:
        static LRESULT CALLBACK onWindowEvent (int code, WPARAM wParam, LPARAM lParam)
        {
            const auto window = reinterpret_cast<HWND> (wParam);

            if (current != nullptr && (code == HCBT_ACTIVATE || code == HCBT_DESTROYWND) && isTheBox (window))
            {
                if (code == HCBT_DESTROYWND)
                    current->closed = true;
                else if (! current->shown)
                    current->sawBox (window);
            }

            return CallNextHookEx (nullptr, code, wParam, lParam);
        }

        static bool isTheBox (HWND window)
        {
            wchar_t title[64] {};
            GetWindowTextW (window, title, 64);
            return juce::String (title) == "Orbitick Upgrade";
        }

        void sawBox (HWND box)
        {
            shown = true;
            noteWindow (*this);
            EnumChildWindows (
                box, [] (HWND child, LPARAM list) -> BOOL {
                    wchar_t text[1024] {}, kind[64] {};
                    GetWindowTextW (child, text, 1024);
                    GetClassNameW (child, kind, 64);
                    reinterpret_cast<juce::StringArray*> (list)->add (juce::String (kind) + ":" + juce::String (text));
                    return TRUE;
                },
                reinterpret_cast<LPARAM> (&controls));

            // Its one button: a task dialog takes a click on its first button by
            // message, a plain message box takes IDOK.
            constexpr UINT taskDialogClickButton = WM_USER + 102;
            PostMessageW (box, taskDialogClickButton, 0, 0);
            PostMessageW (box, WM_COMMAND, IDOK, 0);
        }

        std::function<void (SystemWarningBox&)> noteWindow;
        HHOOK hook = nullptr;
        static inline SystemWarningBox* current = nullptr;
    };
#endif
}

class MainComponentTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        component.reset();
        closeWarningBoxes();
        harness.reset();
    }

    void build()
    {
        component = std::make_unique<MainComponent>();
        status = childOfType<juce::TextEditor> (*component);
        button = childOfType<juce::TextButton> (*component);
        ASSERT_NE (status, nullptr);
        ASSERT_NE (button, nullptr);
        component->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        component->setVisible (true);
#if JUCE_WINDOWS
        systemBox = std::make_unique<SystemWarningBox> ([this] (SystemWarningBox& box) {
            box.statusWhenShown = status->getText();
            box.buttonEnabledWhenShown = button->isEnabled();
        });
#endif
    }

    // A click by a user who has read the button's label first.
    void click()
    {
        clock.now += ReactionTimeGuard::reactionTimeMs;
        button->triggerClick();
        pump (1);
    }

    // The texts announced since the last look. JUCE posts announcements on Windows
    // and macOS only; under Windows a screen reader double hears them.
    void expectAnnounced (const juce::StringArray& texts)
    {
#if JUCE_WINDOWS
        EXPECT_EQ (screenReader.takeSpoken().joinIntoString (" | "), texts.joinIntoString (" | "));
#else
        juce::ignoreUnused (texts);
#endif
    }

    // What a screen reader reads of the status and the button, through JUCE's
    // accessibility handlers (the same ones that serve Windows UI Automation).
    void expectReadAs (const juce::String& statusValue, const juce::String& buttonTitle, bool buttonEnabled)
    {
        auto* statusHandler = status->getAccessibilityHandler();
        auto* buttonHandler = button->getAccessibilityHandler();
        ASSERT_NE (statusHandler, nullptr);
        ASSERT_NE (buttonHandler, nullptr);

        EXPECT_EQ (statusHandler->getRole(), juce::AccessibilityRole::staticText);
        EXPECT_EQ (statusHandler->getTitle(), "Status");
        EXPECT_FALSE (statusHandler->isIgnored());
        ASSERT_NE (statusHandler->getValueInterface(), nullptr);
        EXPECT_EQ (statusHandler->getValueInterface()->getCurrentValueAsString(), statusValue);
        EXPECT_TRUE (statusHandler->getValueInterface()->isReadOnly());

        EXPECT_EQ (buttonHandler->getRole(), juce::AccessibilityRole::button);
        EXPECT_EQ (buttonHandler->getTitle(), buttonTitle);
        EXPECT_FALSE (buttonHandler->isIgnored());
        EXPECT_EQ (buttonHandler->getComponent().isEnabled(), buttonEnabled);
        EXPECT_TRUE (buttonHandler->getActions().contains (juce::AccessibilityActionType::press));
    }

#if JUCE_WINDOWS
    ScreenReaderDouble screenReader; // before the component, which announces its first check
#endif
    StoppedClock clock;
    std::unique_ptr<UpgradeHarness> harness = std::make_unique<UpgradeHarness>();
    std::unique_ptr<MainComponent> component;
    juce::TextEditor* status = nullptr;
    juce::TextButton* button = nullptr;
#if JUCE_WINDOWS
    std::unique_ptr<SystemWarningBox> systemBox;
#endif
};

TEST_F (MainComponentTest, NoDeviceAtStartUpThenPluggedInAndRefreshed)
{
    harness->bus.detach (harness->device);
    build();
    EXPECT_EQ (status->getText(), noDeviceText);
    EXPECT_EQ (button->getButtonText(), "Refresh");
    EXPECT_TRUE (button->isEnabled());
    expectReadAs (noDeviceText, "Refresh", true);
    expectAnnounced ({ noDeviceText });

    harness->bus.attach (harness->device);
    harness->bus.clearRecord();
    const auto clickedAt = juce::Time::getMillisecondCounter();
    click();
    EXPECT_EQ (status->getText(), "Refreshing...") << "shown at once";
    EXPECT_EQ (harness->bus.deviceListsTaken(), 0);
    expectReadAs ("Refreshing...", "Refresh", true);
    expectAnnounced ({ "Refreshing..." });

    // The deadline only keeps a stuck check from hanging the test; a slow machine may
    // take longer than the 400 ms, never less.
    ASSERT_TRUE (pumpUntil ([&] { return status->getText() == readyText; }, 30000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - clickedAt, 390u) << "100 ms of timer, then the 300 ms wait";
    EXPECT_EQ (button->getButtonText(), "Upgrade");
    EXPECT_EQ (harness->bus.deviceListsTaken(), 1);
    expectReadAs (readyText, "Upgrade", true);
    expectAnnounced ({ readyText });
}

TEST_F (MainComponentTest, TwoClicksWithin100msGiveOneCheck)
{
    harness->bus.detach (harness->device);
    build();
    harness->bus.clearRecord();

    // Both clicks are queued before either is handled, so the second restarts the
    // 100 ms timer that the first started however late the machine runs this test.
    button->triggerClick();
    button->triggerClick();
    pump (900);
    EXPECT_EQ (harness->bus.deviceListsTaken(), 1);
    EXPECT_EQ (status->getText(), noDeviceText);
    expectAnnounced ({ noDeviceText, "Refreshing...", noDeviceText }); // the second click changed no text
}

#if JUCE_LINUX
namespace
{
    using XServerInput::handleEverythingSent;
    using XServerInput::xdotool;

    // Input made with the X server's mouse and keyboard (xdotool's commands) after the
    // bootloader was plugged in while the window read "No Orbitick found": on
    // "Refresh", while the check holds the message thread, and at a chosen moment after
    // the button turned into "Upgrade".
    struct EarlyInput
    {
        const char* name;
        juce::StringArray onRefresh;   // handled at once, while the button reads "Refresh"
        juce::StringArray duringCheck; // made at the check's first frame to the device
        double laterAtMs;              // on the message thread's clock, after the label turned
        juce::StringArray later;       // handled at that moment
        int reachingTheButton;         // releases and key presses the button hears in all
    };

    const juce::StringArray aClick { "click", "1" };

    juce::StringArray operator+ (juce::StringArray first, const juce::StringArray& then)
    {
        first.addArray (then);
        return first;
    }

    juce::StringArray pause (const char* seconds) { return { "sleep", seconds }; }

    const EarlyInput earlyInputs[] = {
        { "double_click_second_during_check", aClick, aClick, 0, {}, 2 },
        { "double_click_second_press_before_check_release_during", aClick + juce::StringArray { "mousedown", "1" }, { "mouseup", "1" }, 0, {}, 2 },
        { "double_click_second_release_90ms_after_label", aClick, { "mousedown", "1" }, 90, { "mouseup", "1" }, 2 },
        { "three_clicks_150_100ms_apart_last_two_during_check", aClick, aClick + pause ("0.1") + aClick, 0, {}, 3 },
        { "three_clicks_150_100ms_apart_third_82ms_after_label", aClick, aClick, 82, aClick, 3 },
        { "four_clicks_80ms_apart_last_three_during_check", aClick, aClick + pause ("0.08") + aClick + pause ("0.08") + aClick, 0, {}, 4 },
        { "four_clicks_80ms_apart_fourth_40ms_after_label", aClick, aClick + pause ("0.08") + aClick, 40, aClick, 4 },
        { "two_clicks_500ms_apart_second_90ms_after_label", aClick, {}, 90, aClick, 2 },
        { "click_just_short_of_the_reaction_time", aClick, {}, ReactionTimeGuard::reactionTimeMs - 1, aClick, 2 },
        { "return_during_check", aClick, { "key", "Return" }, 0, {}, 2 },
        { "return_50ms_after_label", aClick, {}, 50, { "key", "Return" }, 2 },
        { "space_50ms_after_label", aClick, {}, 50, { "key", "space" }, 2 },
    };

    // What reaches the button, its own handling done.
    struct InputCounter : juce::MouseListener, juce::KeyListener
    {
        void mouseUp (const juce::MouseEvent&) override { ++inputs; }
        bool keyPressed (const juce::KeyPress&, juce::Component*) override { return ++inputs, false; }
        int inputs = 0;
    };
}

class EarlyInputTest : public MainComponentTest, public ::testing::WithParamInterface<EarlyInput>
{
};

// No input the user made before they could have read "Upgrade" starts the upgrade, and
// each reaches the button whole: no button is left drawn pressed, no pointer move
// becomes a drag. A click once the label has been read starts it.
TEST_P (EarlyInputTest, DoesNotStartTheUpgrade)
{
    const auto& input = GetParam();
    harness->bus.detach (harness->device);
    component = std::make_unique<MainComponent>();
    PendingXEventsPump xEvents { *component }; // as the program has
    status = childOfType<juce::TextEditor> (*component);
    button = childOfType<juce::TextButton> (*component);

    // In a corner where no other test's window opens (they are centred or at the
    // origin), and raised: the clicks go to whatever window is under the pointer.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    component->setTopLeftPosition (screen.getRight() - component->getWidth(), screen.getBottom() - component->getHeight());
    component->addToDesktop (0);
    component->setVisible (true);
    ASSERT_EQ (status->getText(), noDeviceText);

    ASSERT_FALSE (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()) << "a mouse button left held";
    InputCounter atButton;
    button->addMouseListener (&atButton, false);
    button->addKeyListener (&atButton);
    ASSERT_NE (component->getPeer(), nullptr);
    const auto window = juce::String ((juce::pointer_sized_uint) component->getPeer()->getNativeHandle());
    const auto centre = button->getScreenBounds().getCentre();
    ASSERT_TRUE (xdotool ({ "windowraise", window, "mousemove", juce::String (centre.x), juce::String (centre.y) }, true));
    ASSERT_TRUE (pumpUntil ([&] { return button->isMouseOver(); }, 30000)) << "the pointer is on the button";
    harness->bus.attach (harness->device);

    bool checkStarted = false;
    harness->device->onFrame = [&] (const uint8_t*, size_t) {
        if (! std::exchange (checkStarted, true) && ! input.duringCheck.isEmpty())
        {
            EXPECT_TRUE (xdotool (input.duringCheck, false));
        }
    };

    ASSERT_TRUE (xdotool (input.onRefresh, false));
    handleEverythingSent(); // all of it before the Refresh timer can end
    ASSERT_TRUE (pumpUntil ([&] { return button->getButtonText() == "Upgrade"; }, 30000)) << "the check ended";
    EXPECT_TRUE (checkStarted);

    const auto labelTurnedAt = clock.now;
    handleEverythingSent(); // what was made during the check, as the label turned

    if (! input.later.isEmpty())
    {
        clock.now = labelTurnedAt + input.laterAtMs;
        ASSERT_TRUE (xdotool (input.later, false));
        handleEverythingSent();
    }

    // JUCE draws a clicked button pressed for a moment (and a key's click for 100 ms);
    // a button that missed its release stays so.
    pumpUntil ([&] { return button->getState() != juce::Button::buttonDown; }, 5000);

    EXPECT_EQ (harness->bus.frameCount(), 2u) << "the check's two queries, then nothing";
    EXPECT_EQ (status->getText(), readyText);
    EXPECT_EQ (button->getButtonText(), "Upgrade");
    EXPECT_TRUE (button->isEnabled());
    EXPECT_EQ (progressWindow(), nullptr);
    EXPECT_EQ (atButton.inputs, input.reachingTheButton) << "every press and release, every key";
    EXPECT_NE (button->getState(), juce::Button::buttonDown) << "the button is not drawn pressed";
    EXPECT_FALSE (juce::Desktop::getInstance().getMainMouseSource().isDragging()) << "the pointer's moves are no drag";
    EXPECT_FALSE (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());

    // Once the label has been read, a click is meant for "Upgrade": the upgrade's frames
    // reach the device (the run may be over by the time the test looks).
    harness->device->onFrame = nullptr;
    clock.now = labelTurnedAt + ReactionTimeGuard::reactionTimeMs;
    ASSERT_TRUE (xdotool (aClick, false));
    handleEverythingSent();
    EXPECT_TRUE (pumpUntil ([&] { return harness->bus.frameCount() > 2; }, 30000));
    button->removeKeyListener (&atButton);
    button->removeMouseListener (&atButton);
}

INSTANTIATE_TEST_SUITE_P (MainComponent, EarlyInputTest, ::testing::ValuesIn (earlyInputs),
                          [] (const auto& row) { return std::string (row.param.name); });
#endif

#if JUCE_WINDOWS
namespace
{
    // The messages a window takes from its queue, as JUCE's loop takes them.
    struct QueueWatch
    {
        explicit QueueWatch (HWND windowToWatch)
        {
            window = windowToWatch;
            taken.clear();
            hook = SetWindowsHookExW (WH_GETMESSAGE, onMessage, nullptr, GetCurrentThreadId());
        }

        ~QueueWatch()
        {
            UnhookWindowsHookEx (hook);
            window = nullptr;
        }

        static int count (UINT message) { return (int) std::count (taken.begin(), taken.end(), message); }

    private:
        static LRESULT CALLBACK onMessage (int code, WPARAM removed, LPARAM lParam)
        {
            const auto* message = reinterpret_cast<const MSG*> (lParam);

            if (code == HC_ACTION && removed == PM_REMOVE && message->hwnd == window)
                taken.push_back (message->message);

            return CallNextHookEx (nullptr, code, removed, lParam);
        }

        HHOOK hook = nullptr;
        static inline HWND window = nullptr;
        static inline std::vector<UINT> taken;
    };

    // What reaches the button, its own handling done, and by which kind of pointer.
    struct PressCounter : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent& e) override { sources.add (e.source.isTouch() ? "touch" : e.source.isPen() ? "pen"
                                                                                                                           : "mouse"); }
        void mouseUp (const juce::MouseEvent&) override { ++releases; }
        juce::StringArray sources;
        int releases = 0;
    };

    // A user's input as the system queues it for the window: while the check holds the
    // message thread it waits, and reaches the window in its order afterwards.
    struct PostedInput
    {
        const char* name;
        std::function<void (HWND, LPARAM at)> post;
        juce::StringArray pressesAtTheButton; // the kinds of pointer, once the check is over
        int closes;                           // WM_CLOSE that the window's own handling posts
    };

    void postClick (HWND window, LPARAM at)
    {
        PostMessageW (window, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW (window, WM_LBUTTONUP, 0, at);
    }

    // Alt+F4 as the keyboard driver queues it: the key with Alt held (bit 29), its release.
    void postAltF4 (HWND window, LPARAM)
    {
        const auto scanCode = (LPARAM) MapVirtualKeyW (VK_F4, MAPVK_VK_TO_VSC) << 16;
        PostMessageW (window, WM_SYSKEYDOWN, VK_F4, 1 | scanCode | (1 << 29));
        PostMessageW (window, WM_SYSKEYUP, VK_F4, 1 | scanCode | (1 << 29) | (1u << 30) | (1u << 31));
    }

    // Touch and pen taps are not here: wine hands JUCE neither WM_POINTERDOWN and
    // WM_POINTERUP posted for a touch or pen pointer, nor a posted WM_TOUCH. They reach
    // the button as presses and releases like the mouse's, through the same guard.
    const PostedInput postedInputs[] = {
        { "second_click_of_a_double_click", postClick, { "mouse" }, 0 },
        { "alt_f4", postAltF4, {}, 1 },
    };
}

class PostedInputTest : public MainComponentTest, public ::testing::WithParamInterface<PostedInput>
{
};

// Input queued for the window during the check reaches it whole once the check is over,
// and none of it starts the upgrade: no window keeps the mouse capture, and Alt+F4 goes
// on to the system, which asks the window to close.
TEST_P (PostedInputTest, ReachesTheWindowAndDoesNotStartTheUpgrade)
{
    const auto& input = GetParam();
    harness->bus.detach (harness->device);
    build();
    ASSERT_NE (component->getPeer(), nullptr);
    const auto window = (HWND) component->getPeer()->getNativeHandle();
    const auto centre = button->getBounds().getCentre();
    const auto at = MAKELPARAM (centre.x, centre.y);
    PressCounter atButton;
    button->addMouseListener (&atButton, false);
    QueueWatch queue (window);
    harness->bus.attach (harness->device);

    bool posted = false;
    harness->device->onFrame = [&] (const uint8_t*, size_t) {
        if (! std::exchange (posted, true))
            input.post (window, at);
    };

    click();
    ASSERT_TRUE (pumpUntil ([&] { return button->getButtonText() == "Upgrade"; }, 30000)) << "the check ended";
    EXPECT_TRUE (posted);
    const auto labelTurnedAt = clock.now;

    // The queue is empty once a message posted after the input has been taken.
    PostMessageW (window, WM_NULL, 0, 0);
    ASSERT_TRUE (pumpUntil ([&] { return QueueWatch::count (WM_NULL) > 0 && QueueWatch::count (WM_CLOSE) >= input.closes; }, 30000));
    // JUCE draws a clicked button pressed for a moment; one that missed its release stays so.
    pumpUntil ([&] { return button->getState() != juce::Button::buttonDown; }, 5000);
    EXPECT_NE (button->getState(), juce::Button::buttonDown) << "the button is not drawn pressed";

    EXPECT_EQ (atButton.sources, input.pressesAtTheButton);
    EXPECT_EQ (atButton.releases, input.pressesAtTheButton.size());
    EXPECT_EQ (QueueWatch::count (WM_CLOSE), input.closes) << "Alt+F4 reached the system";
    EXPECT_EQ (GetCapture(), nullptr) << "no window keeps the mouse capture";
    EXPECT_EQ (harness->bus.frameCount(), 2u) << "the check's two queries, then nothing";
    EXPECT_TRUE (button->isEnabled());
    EXPECT_EQ (status->getText(), readyText);

    // Read for the reaction time: a click is meant for "Upgrade".
    harness->device->onFrame = nullptr;
    clock.now = labelTurnedAt + ReactionTimeGuard::reactionTimeMs;
    postClick (window, at);
    EXPECT_TRUE (pumpUntil ([&] { return harness->bus.frameCount() > 2; }, 30000)) << "the upgrade's frames";
    button->removeMouseListener (&atButton);
}

INSTANTIATE_TEST_SUITE_P (MainComponent, PostedInputTest, ::testing::ValuesIn (postedInputs),
                          [] (const auto& row) { return std::string (row.param.name); });
#endif

// A press with no pointer or key of its own (a screen reader's) counts from when the
// label came on the screen: at start-up the label is set before the window shows.
TEST_F (MainComponentTest, AScreenReadersPressCountsOnceTheShownLabelHasBeenRead)
{
    component = std::make_unique<MainComponent>();
    status = childOfType<juce::TextEditor> (*component);
    button = childOfType<juce::TextButton> (*component);
    ASSERT_EQ (button->getButtonText(), "Upgrade");

    clock.now += 10 * ReactionTimeGuard::reactionTimeMs; // a window slow to come up
    const auto shownAt = clock.now;
    component->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    component->setVisible (true);
    auto& press = *button->getAccessibilityHandler();

    for (const auto after : { 0.0, 100.0, ReactionTimeGuard::reactionTimeMs - 1 })
    {
        clock.now = shownAt + after;
        ASSERT_TRUE (press.getActions().invoke (juce::AccessibilityActionType::press));
        pump (1);
        EXPECT_TRUE (button->isEnabled()) << after << " ms after the window showed";
        EXPECT_EQ (status->getText(), readyText) << after << " ms after the window showed";
    }

    EXPECT_EQ (harness->bus.frameCount(), 2u) << "the check's two queries, then nothing";

    clock.now = shownAt + ReactionTimeGuard::reactionTimeMs;
    ASSERT_TRUE (press.getActions().invoke (juce::AccessibilityActionType::press));
    pump (1);
    EXPECT_FALSE (button->isEnabled());
    EXPECT_EQ (status->getText(), "");
    EXPECT_TRUE (pumpUntil ([&] { return harness->bus.frameCount() > 2; }, 30000)) << "the upgrade's frames";
    EXPECT_TRUE (pumpUntil ([&] { return button->isEnabled(); }, 30000));
    EXPECT_EQ (status->getText(), successText);
}

TEST_F (MainComponentTest, ReadyUpgradeAndSuccess)
{
    build();
    EXPECT_EQ (status->getText(), readyText);
    EXPECT_EQ (button->getButtonText(), "Upgrade");
    expectReadAs (readyText, "Upgrade", true);
    expectAnnounced ({ readyText });

    harness->device->delayPerTransaction = std::chrono::microseconds (200);
    click();
    EXPECT_EQ (status->getText(), "");
    EXPECT_EQ (button->getButtonText(), "Upgrade");
    EXPECT_FALSE (button->isEnabled());
    expectReadAs ("", "Upgrade", false);

    ASSERT_TRUE (pumpUntil ([&] { return button->isEnabled(); }, 30000));
    EXPECT_EQ (status->getText(), successText);
    EXPECT_EQ (button->getButtonText(), "Exit");
    expectReadAs (successText, "Exit", true);
    expectAnnounced ({ successText }); // not the text cleared at the click
    pump (100);
    EXPECT_EQ (warningBox(), nullptr) << "no message box on success";
#if JUCE_WINDOWS
    EXPECT_FALSE (systemBox->shown) << "no message box on success";
#endif
}

TEST_F (MainComponentTest, FailedUpgradeShowsTheBoxAndOffersRefresh)
{
    harness->device->addFault ({ SimulatedBootloader::FaultKind::disconnect, 0x37, 3 });
    build();
    click();

    ASSERT_TRUE (pumpUntil ([&] { return button->isEnabled(); }, 30000));
    const juce::String text = "Upgrade failed: The device disconnected during communication, please check your USB connection";
    EXPECT_EQ (status->getText(), text);
    EXPECT_EQ (button->getButtonText(), "Refresh");
    expectReadAs (text, "Refresh", true);
    expectAnnounced ({ readyText, text });

#if JUCE_WINDOWS
    ASSERT_TRUE (pumpUntil ([&] { return systemBox->closed; }, 5000));
    const auto controls = systemBox->controls.joinIntoString ("\n");
    EXPECT_TRUE (systemBox->controls.contains ("Static:" + text)) << controls;
    int buttons = 0;
    for (auto& control : systemBox->controls)
        buttons += control.startsWith ("Button:") ? 1 : 0;
    EXPECT_EQ (buttons, 1) << controls;
    EXPECT_TRUE (systemBox->controls.contains ("Button:OK")) << controls;
    // The box must not hold up the window: the text and the button are already there.
    EXPECT_EQ (systemBox->statusWhenShown, text);
    EXPECT_TRUE (systemBox->buttonEnabledWhenShown);
#else
    ASSERT_TRUE (pumpUntil ([] { return warningBox() != nullptr; }, 2000));
    EXPECT_EQ (warningBox()->getDescription(), "Orbitick Upgrade. " + text);
    EXPECT_EQ (warningBox()->getNumButtons(), 1);
    closeWarningBoxes();
#endif

    // Plugged in again, refreshed, upgraded.
    harness->replugBootloader();
    click();
    ASSERT_TRUE (pumpUntil ([&] { return status->getText() == readyText; }, 3000));
    click();
    ASSERT_TRUE (pumpUntil ([&] { return button->isEnabled(); }, 30000));
    EXPECT_EQ (status->getText(), successText);
    expectAnnounced ({ "Refreshing...", readyText, successText });
}

TEST_F (MainComponentTest, ScreenReaderFindsTheStatusAndPressesTheButton)
{
    harness->bus.detach (harness->device);
    build();

    auto* window = component->getAccessibilityHandler();
    ASSERT_NE (window, nullptr);
    const auto children = window->getChildren();
    EXPECT_NE (std::find (children.begin(), children.end(), status->getAccessibilityHandler()), children.end());
    EXPECT_NE (std::find (children.begin(), children.end(), button->getAccessibilityHandler()), children.end());

    // Pressed as a screen reader presses it: the same check as a click.
    harness->bus.attach (harness->device);
    ASSERT_TRUE (button->getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press));
    pump (1);
    expectReadAs ("Refreshing...", "Refresh", true);
    ASSERT_TRUE (pumpUntil ([&] { return status->getText() == readyText; }, 3000));
    expectReadAs (readyText, "Upgrade", true);
    expectAnnounced ({ noDeviceText, "Refreshing...", readyText });
}

TEST_F (MainComponentTest, ProgressWindowReadsAsItsStatusAndProgress)
{
    build();
    // The device holds the run a few pages into the writing pass (after the 1425 frames
    // of the verifying pass) until the window has been read.
    FrameGate gate (*harness->device, 1425 + 4 * 20);
    click();

    ASSERT_TRUE (pumpUntil ([] { return progressWindow() != nullptr; }, 5000));
    auto* window = progressWindow()->getAccessibilityHandler();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getRole(), juce::AccessibilityRole::dialogWindow);
    EXPECT_EQ (window->getTitle(), "Upgrade in progress");

    juce::ProgressBar* bar = nullptr;
    for (auto* child : progressWindow()->getChildren())
        if (auto* b = dynamic_cast<juce::ProgressBar*> (child))
            bar = b;
    ASSERT_NE (bar, nullptr);

    // Once the upload runs, the window's description and the bar's title carry the
    // status, and the bar's value the progress.
    const juce::String uploading = "Uploading firmware to device...";
    const auto readable = [&] {
        auto* handler = bar->getAccessibilityHandler();
        return handler != nullptr && handler->getTitle() == uploading
            && window->getDescription() == "Upgrade in progress. " + uploading
            && handler->getValueInterface()->getCurrentValue() > 0.0;
    };
    ASSERT_TRUE (pumpUntil ([&] { return gate.hasReached(); }, 30000));
    ASSERT_TRUE (pumpUntil (readable, 30000)) << bar->getTitle() << " / " << window->getDescription();

    auto* barHandler = bar->getAccessibilityHandler();
    EXPECT_EQ (barHandler->getRole(), juce::AccessibilityRole::progressBar);
    EXPECT_FALSE (barHandler->isIgnored());
    const auto range = barHandler->getValueInterface()->getRange();
    EXPECT_EQ (range.getMinimumValue(), 0.0);
    EXPECT_EQ (range.getMaximumValue(), 1.0);
    EXPECT_LE (barHandler->getValueInterface()->getCurrentValue(), 1.0);

    gate.open();
    ASSERT_TRUE (pumpUntil ([&] { return button->isEnabled(); }, 30000));
    EXPECT_EQ (status->getText(), successText);
}

TEST_F (MainComponentTest, LayoutAndStatusTextSettings)
{
    build();
    EXPECT_EQ (component->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 500, 300));
    EXPECT_EQ (status->getBounds(), juce::Rectangle<int> (15, 15, 470, 200));
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (200, 240, 100, 30));

    component->setSize (641, 480);
    EXPECT_EQ (status->getBounds(), juce::Rectangle<int> (15, 15, 611, 380));
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (270, 420, 100, 30));

    EXPECT_TRUE (status->isReadOnly());
    EXPECT_TRUE (status->isMultiLine());
    EXPECT_FALSE (status->areScrollbarsShown());
    EXPECT_EQ (status->getJustificationType().getFlags(), juce::Justification::centred);
    EXPECT_FLOAT_EQ (status->getFont().getHeight(), 16.0f);

    juce::Image snapshot (component->createComponentSnapshot (component->getLocalBounds()));
    EXPECT_EQ (snapshot.getPixelAt (5, 5), juce::Colour (0xff555555)) << "the grey background";
}

TEST_F (MainComponentTest, EveryDeviceCheckIsLoggedAsTheStatusShowsIt)
{
    TemporarySupportLog log;
    harness->bus.setOpenResult (LIBUSB_ERROR_ACCESS);
    build();
    const auto refused = status->getText();
    EXPECT_TRUE (refused.startsWith ("An internal error happened (support info:  E=Access denied (insufficient permissions))")) << refused;

    harness->bus.setOpenResult (0);
    click();
    ASSERT_TRUE (pumpUntil ([&] { return status->getText() == readyText; }, 3000));

    juce::StringArray expected;
    expected.add ("Device check: " + refused.replace ("\n", "\\n"));
    expected.add ("Device check: " + readyText);
    EXPECT_EQ (log.messages(), expected);
}
