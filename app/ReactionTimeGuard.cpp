// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/ReactionTimeGuard.h"

namespace
{
    std::function<double()>& clockForTesting()
    {
        static std::function<double()> clock;
        return clock;
    }
}

ReactionTimeGuard::ReactionTimeGuard (juce::Button& buttonToWatch)
    : juce::ComponentMovementWatcher (&buttonToWatch),
      button (buttonToWatch)
{
    button.addMouseListener (this, false);
    button.addKeyListener (this);
    button.addListener (this);
}

ReactionTimeGuard::~ReactionTimeGuard()
{
    button.removeListener (this);
    button.removeKeyListener (this);
    button.removeMouseListener (this);
}

void ReactionTimeGuard::setClockForTesting (std::function<double()> clock)
{
    clockForTesting() = std::move (clock);
}

double ReactionTimeGuard::now()
{
    if (auto& clock = clockForTesting())
        return clock();

    return juce::Time::getMillisecondCounterHiRes();
}

void ReactionTimeGuard::labelChanged()
{
    labelShownAt.reset();
    labelWaitsToBeShown = true;
    startOnceShowing();
}

void ReactionTimeGuard::startOnceShowing()
{
    if (labelWaitsToBeShown && button.isShowing())
    {
        labelShownAt = now();
        labelWaitsToBeShown = false;
    }
}

// The listeners hear of a press after the button has taken it, and of a release after
// the button has run its click: the click in between finds the press's time here.
void ReactionTimeGuard::mouseDown (const juce::MouseEvent&)
{
    pressHandledAt = now();
}

void ReactionTimeGuard::mouseUp (const juce::MouseEvent&)
{
    pressHandledAt.reset();
}

// Key listeners are asked before the component itself: the button posts its click for
// Return, which comes back as a message after this press.
bool ReactionTimeGuard::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (button.isEnabled() && key.isKeyCode (juce::KeyPress::returnKey))
        pressHandledAt = now();

    return false;
}

// Called for every click before the button's own handler, so each press is used once.
void ReactionTimeGuard::buttonClicked (juce::Button*)
{
    const auto pressedAt = pressHandledAt.value_or (now());
    pressHandledAt.reset();
    lastClickCounts = labelShownAt.has_value() && pressedAt - *labelShownAt >= reactionTimeMs;
}
