#include "DeckReadouts.h"

#include <cmath>
#include <cstdio>

namespace
{
juce::String minutesAndSeconds (double seconds)
{
    const auto whole = (long long) std::floor (seconds);
    char text[48];
    std::snprintf (text, sizeof (text), "%lld:%02lld", whole / 60, whole % 60);
    return text;
}
} // namespace

juce::String bpmText (double bpm)
{
    // a tempo nobody plays is no tempo: nothing rather than a wall of digits
    if (! std::isfinite (bpm) || bpm == 0.0 || std::abs (bpm) >= 10000.0)
        return {};

    char text[32];
    std::snprintf (text, sizeof (text), "%.1f BPM", bpm);
    return text;
}

juce::String timeText (double normalizedPosition, double lengthSeconds)
{
    // a day at most: beyond that the field is no track length
    if (! std::isfinite (lengthSeconds) || lengthSeconds <= 0.0 || lengthSeconds > 86400.0)
        return {};

    const auto position = std::isfinite (normalizedPosition) ? juce::jlimit (0.0, 1.0, normalizedPosition) : 0.0;
    const auto elapsed = position * lengthSeconds;
    return minutesAndSeconds (elapsed) + "  -" + minutesAndSeconds (lengthSeconds - elapsed);
}

bool MotionWatch::stoppedAfter (double position, double now) noexcept
{
    if (! seen || position != lastPosition)
    {
        // a deck seen for the first time counts as stopped until it moves
        if (seen)
            lastMoved = now;

        seen = true;
        lastPosition = position;
    }

    return now - lastMoved >= stillAfter;
}
