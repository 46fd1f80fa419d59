#include "DeckMotion.h"

#include <algorithm>
#include <cmath>

double DeckMotionState::positionAt (double now, double maxOvershoot) const noexcept
{
    if (! known || rate == 0.0)
        return anchorPosition;

    const auto horizon = std::min (interval + std::abs (maxOvershoot / rate), DeckMotion::maxGap);
    return anchorPosition + rate * std::clamp (now - anchorTime, 0.0, horizon);
}

void DeckMotion::observe (double time, double position) noexcept
{
    receiverThread.check();

    if (! std::isfinite (time) || ! std::isfinite (position))
        return;

    if (! seen || time - lastTime > maxGap || time < lastTime)
    {
        seen = true;
        lastTime = time;
        current = {};
        current.anchorTime = time;
        current.anchorPosition = position;
        candidate = 0.0;
        agreeing = 0;
        published.publish (current);
        return;
    }

    const auto gap = time - lastTime;
    lastTime = time;
    current.interval = current.interval > 0.0 ? current.interval + intervalSmoothing * (gap - current.interval) : gap;

    if (position == current.anchorPosition)
    {
        // the same position again: a stop once it has held longer than one audio block
        if (time - current.anchorTime >= stopAfter)
        {
            current.rate = 0.0;
            agreeing = 0;
        }

        published.publish (current);
        return;
    }

    const auto playing = current.known && current.rate != 0.0;
    // a deck that was still started moving after the previous datagram, not when it stopped
    const auto since = playing || agreeing > 0 ? time - current.anchorTime : gap;
    const auto step = position - current.anchorPosition;
    const auto stepRate = since > 0.0 ? step / since : 0.0;
    const auto agrees = [] (double a, double b) { return b != 0.0 && a / b >= 1.0 / sameRateWithin && a / b <= sameRateWithin; };

    if (std::abs (stepRate) > maxRate || (playing && ! agrees (stepRate, current.rate)))
    {
        // a seek, a loop or a new track: drawn where it is now, at the rate it played at
        if (! playing)
            agreeing = 0;
    }
    else if (playing)
    {
        current.rate += rateSmoothing * (stepRate - current.rate);
    }
    else
    {
        // two steps in a row at one rate before it is trusted: one-off moves of a deck that
        // stands still (cueing, seeking) are drawn where they land
        if (agreeing > 0 && agrees (stepRate, candidate))
        {
            candidate = 0.5 * (candidate + stepRate); // the mean of the two
            ++agreeing;
        }
        else
        {
            candidate = stepRate;
            agreeing = 1;
        }

        if (agreeing >= stepsToTrust)
        {
            current.rate = candidate;
            current.known = true;
        }
    }

    current.anchorTime = time;
    current.anchorPosition = position;
    published.publish (current);
}
