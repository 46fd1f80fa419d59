#include "beatclock/PositionLine.h"

#include <algorithm>
#include <cmath>

PositionLine::Step PositionLine::add (double time, double position) noexcept
{
    const Point p { time, position };

    if (size >= leastToJudge && slope > 0.0)
    {
        const auto allowance = offTolerance + offSigmas * spreadAt (time - refTime);
        const auto residual = position - positionAt (time);
        const auto side = residual > allowance ? 1 : residual < -(delays + allowance) ? -1 : 0;

        if (side != 0)
        {
            // below, each one further off: a slower deck, not a few late datagrams
            const auto continues = heldCount > 0 && heldSide == side && (side > 0 || residual < heldResidual[(size_t) heldCount - 1]);

            if (! continues)
                heldCount = 0;

            held[(size_t) heldCount] = p;
            heldResidual[(size_t) heldCount] = residual;
            heldSide = side;

            if (++heldCount < (side > 0 ? 2 : 3))
                return Step::held;

            const auto from = held;
            restartFrom (from.data(), heldCount);
            return Step::restarted;
        }
    }

    heldCount = 0;
    append (p);

    if (fit())
        return Step::added;

    // the newest points drift off: a small change of rate
    const std::array<Point, 2> latest { at (size - 2), at (size - 1) };
    restartFrom (latest.data(), 2);
    return Step::restarted;
}

void PositionLine::clear() noexcept
{
    first = size = 0;
    heldCount = heldSide = 0;
    refTime = refPosition = slope = offset = meanX = sxx = sigma = delays = 0.0;
}

void PositionLine::restartFrom (const Point* from, int count) noexcept
{
    clear();

    for (int i = 0; i < count; ++i)
        append (from[i]);

    fit();
}

double PositionLine::rateUncertainty() const noexcept
{
    return sxx > 0.0 && slope > 0.0 ? sigmas * std::max (sigma, sigmaFloor) / std::sqrt (sxx) / slope : 1.0;
}

double PositionLine::positionAt (double time) const noexcept
{
    return refPosition + offset + slope * (time - refTime);
}

double PositionLine::timeAt (double position) const noexcept
{
    return slope > 0.0 ? refTime + (position - refPosition - offset) / slope : refTime;
}

double PositionLine::uncertaintyAt (double time) const noexcept
{
    if (! (sxx > 0.0))
        return 1.0;

    // The highest point may itself have come early, where arrival jitters either way: by up
    // to half the range of an even scatter. Delays alone scatter the same, but give none.
    const auto early = std::min (std::sqrt (3.0) * std::max (sigma, sigmaFloor), maxEarlyArrival);
    return sigmas * spreadAt (time - refTime) + early;
}

double PositionLine::spreadAt (double x) const noexcept
{
    if (! (sxx > 0.0))
        return 1.0;

    const auto d = x - meanX;
    return std::max (sigma, sigmaFloor) * std::sqrt (1.0 / size + d * d / sxx);
}

void PositionLine::append (Point p) noexcept
{
    if (size == capacity)
    {
        first = (first + 1) % capacity;
        --size;
    }

    points[(size_t) ((first + size) % capacity)] = p;
    ++size;
}

bool PositionLine::fit() noexcept
{
    const auto& newest = at (size - 1);
    refTime = newest.time;
    refPosition = newest.position;

    // relative to the newest point, so the sums stay small
    double sx = 0.0, sy = 0.0;

    for (int i = 0; i < size; ++i)
    {
        sx += at (i).time - refTime;
        sy += at (i).position - refPosition;
    }

    meanX = sx / size;
    const auto meanY = sy / size;
    double xx = 0.0, xy = 0.0;

    for (int i = 0; i < size; ++i)
    {
        const auto dx = at (i).time - refTime - meanX;
        xx += dx * dx;
        xy += dx * (at (i).position - refPosition - meanY);
    }

    // points all at one moment give no rate
    if (size < 2 || ! (xx > 1.0e-12))
    {
        slope = offset = sxx = sigma = delays = 0.0;
        return true;
    }

    sxx = xx;
    slope = xy / xx;

    // residuals from the least-squares line through the origin of x, so the line is mean + slope x
    const auto mean = meanY - slope * meanX;
    const auto envelopeFrom = std::min (size - envelopePoints, size - 1);
    double highest = -1.0e300, squares = 0.0, recent = 0.0;

    for (int i = 0; i < size; ++i)
    {
        const auto x = at (i).time - refTime;
        const auto e = at (i).position - refPosition - slope * x;
        squares += (e - mean) * (e - mean);

        if (i >= envelopeFrom || x >= -envelopeSpan)
            highest = std::max (highest, e);

        if (i >= size - driftPoints)
            recent += e - mean;
    }

    sigma = size > 2 ? std::sqrt (squares / (size - 2)) : 0.0;
    offset = highest;
    // an even scatter below the top reaches about this far
    delays = (highest - mean) + 2.0 * sigma;

    if (size < 2 * driftPoints)
        return true;

    const auto drift = std::abs (recent / driftPoints);
    return drift <= driftTolerance + 3.0 * std::max (sigma, sigmaFloor) / std::sqrt ((double) driftPoints);
}
