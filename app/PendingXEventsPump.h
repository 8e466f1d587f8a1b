#pragma once

#include <juce_events/juce_events.h>

/** Delivers X events and requests that Xlib holds in its own buffers on Linux.

    JUCE's event loop reads X events only when the X connection's socket turns
    readable. But Xlib also reads the socket whenever the program waits for a reply
    (painting, showing or raising a window does), and keeps any event that arrives
    meanwhile in its own queue: a click that came in during a repaint then waits there
    until the next X event wakes the loop, which on a quiet display may be never. The
    same holds for requests Xlib has buffered and not yet sent, such as showing a
    warning box. Every 50 ms this sends what is buffered and hands any queued event to
    JUCE's own handler. Elsewhere it does nothing.
*/
class PendingXEventsPump : private juce::Timer
{
public:
    PendingXEventsPump();
    ~PendingXEventsPump() override;

private:
    void timerCallback() override;
};
