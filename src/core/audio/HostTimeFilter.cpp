#include "HostTimeFilter.h"

void HostTimeFilter::reset() noexcept
{
    newest = -1;
    count = 0;
    originTime = originFrame = slope = lateness = 0.0;
}

void HostTimeFilter::add (double time, double frames) noexcept
{
    newest = (newest + 1) % capacity;
    points[(std::size_t) newest] = { time, frames };
    count = count < capacity ? count + 1 : capacity;

    // only about the last second counts: older pairs carry drift the line should not average
    while (count > minimumPoints && time - points[(std::size_t) ((newest - count + 1 + capacity) % capacity)].time > windowSeconds)
        --count;

    fit();
    lateness = count >= minimumPoints && slope > 0.0 ? time - timeAtFrame (frames) : 0.0;
}

void HostTimeFilter::fit() noexcept
{
    if (count < 2)
        return;

    // least squares around the newest pair: the numbers stay small, so doubles keep their precision
    const auto& last = points[(std::size_t) newest];
    double sumX = 0.0, sumY = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const auto& p = points[(std::size_t) ((newest - i + capacity) % capacity)];
        sumX += p.frames - last.frames;
        sumY += p.time - last.time;
    }

    const auto meanX = sumX / count, meanY = sumY / count;
    double sxx = 0.0, sxy = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const auto& p = points[(std::size_t) ((newest - i + capacity) % capacity)];
        const auto dx = p.frames - last.frames - meanX;
        sxx += dx * dx;
        sxy += dx * (p.time - last.time - meanY);
    }

    if (sxx <= 0.0)
        return;

    slope = sxy / sxx;
    originFrame = last.frames + meanX;
    originTime = last.time + meanY;
}
