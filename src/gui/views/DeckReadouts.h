#pragma once

#include <juce_core/juce_core.h>

/** The BPM as sent, with one decimal and its unit; empty while it is 0 or no number. */
juce::String bpmText (double bpm);

/** Time elapsed and left, as "m:ss  -m:ss", from the normalised position and the length in
    seconds; empty while the length is 0 or no number. */
juce::String timeText (double normalizedPosition, double lengthSeconds);

/** Whether a deck plays: its position has moved within the last `stillAfter` seconds. */
class MotionWatch
{
public:
    static constexpr double stillAfter = 0.5;

    /** Feeds the position seen at `now` (seconds); true while the deck counts as stopped. */
    bool stoppedAfter (double position, double now) noexcept;

private:
    double lastPosition = 0.0;
    double lastMoved = -1.0e300;
    bool seen = false;
};
