// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** Tells whether a click on a button was meant for what the button offers now.

    While the device check holds the message thread, the user's input waits in the
    system's queue and reaches the button only after the check has changed its label;
    a burst of clicks, a double tap or a key pressed just as the label changes is
    aimed at the old label all the same. No one reads a new label and reacts in less
    than about half a second, so a click counts for the new label only when its press
    was handled that long after the label came on the screen: the message thread's
    clock at the moment the press is handled, not the event's own time stamp (JUCE
    sets that from the system's clock on Windows and from its own guess on X11).

    Every input still reaches the button whole, press and release alike: the button
    is never left drawn pressed, no window keeps the mouse capture, and the system
    keys reach the system. An early click merely does nothing.

    The press of a mouse, finger or pen click is its button-down; of a Return on the
    focused button, the key press; of a click with no press of its own (a screen
    reader's press action), the click itself.
*/
class ReactionTimeGuard : private juce::ComponentMovementWatcher,
                          private juce::MouseListener,
                          private juce::KeyListener,
                          private juce::Button::Listener
{
public:
    /** How long a new label has been on the screen before a press counts for it. */
    static constexpr double reactionTimeMs = 500.0;

    /** Watches the button's input; the button must outlive the guard. */
    explicit ReactionTimeGuard (juce::Button& buttonToWatch);
    ~ReactionTimeGuard() override;

    /** The button has just been given a new label: its reaction time starts now, or
        when the button comes on the screen if it is not showing yet.
    */
    void labelChanged();

    /** For the button's click handler: whether the press of the click being handled
        came a reaction time or more after the current label was shown.
    */
    bool clickCounts() const noexcept { return lastClickCounts; }

    /** Replaces the message thread's clock (milliseconds, as
        juce::Time::getMillisecondCounterHiRes); an empty function puts it back.
    */
    static void setClockForTesting (std::function<double()> clock);

private:
    static double now();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void buttonClicked (juce::Button*) override;

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { startOnceShowing(); }
    void componentVisibilityChanged() override { startOnceShowing(); }
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void startOnceShowing();

    juce::Button& button;
    std::optional<double> labelShownAt, pressHandledAt;
    bool labelWaitsToBeShown = false, lastClickCounts = false;

    JUCE_DECLARE_NON_COPYABLE (ReactionTimeGuard)
};
