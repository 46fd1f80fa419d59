#include "beatclock/PositionLine.h"

#include "math/LineFit.h"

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
            const auto continues = heldCount > 0 && heldSide == side;

            if (! continues)
                heldCount = 0;

            held[(size_t) heldCount] = p;
            heldSide = side;

            // below: a few late datagrams in a row are only late
            if (++heldCount < (side > 0 ? 2 : heldBelow))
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
    if (! (sxx > 0.0 && slope > 0.0))
        return 1.0;

    return sigmas * std::max (sigma, sigmaFloor) / std::sqrt (sxx) / slope;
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
    const auto fitted = CentredFit::of (size, [this] (int i) { return std::pair { at (i).time - refTime, at (i).position - refPosition }; });
    meanX = fitted.meanX;
    const auto meanY = fitted.meanY;
    const auto xx = fitted.sxx, xy = fitted.sxy;

    // the same points' higher moments, for the parabola below
    double xxx = 0.0, xxxx = 0.0, xxy = 0.0;

    for (int i = 0; i < size; ++i)
    {
        const auto d = at (i).time - refTime - meanX;
        const auto dy = at (i).position - refPosition - meanY;
        xxx += d * d * d;
        xxxx += d * d * d * d;
        xxy += d * d * dy;
    }

    // points all at one moment give no rate
    if (size < 2 || ! (xx > 1.0e-12))
    {
        slope = offset = sxx = sigma = delays = 0.0;
        return true;
    }

    sxx = xx;
    slope = xy / xx;

    // A parabola through the same points: its x² term is a rate still changing (a pitch fader
    // moving), which the line's extrapolation misses, and the scatter is taken about it, so
    // that such a bend does not pass for noise and raise the drift test's own threshold.
    const auto squareMean = xx / size;
    const auto determinant = xx * (xxxx - size * squareMean * squareMean) - xxx * xxx;
    const auto bends = size > 3 && determinant > 1.0e-18;
    const auto curvature = bends ? (xx * xxy - xxx * xy) / determinant : 0.0;
    const auto bentSlope = bends ? (xy - curvature * xxx) / xx : slope;

    // residuals from the least-squares line through the origin of x, so the line is mean + slope x
    const auto mean = meanY - slope * meanX;
    const auto envelopeFrom = std::min (size - envelopePoints, size - 1);
    double highest = -1.0e300, squares = 0.0, recent = 0.0;

    for (int i = 0; i < size; ++i)
    {
        const auto x = at (i).time - refTime;
        const auto e = at (i).position - refPosition - slope * x;
        const auto d = x - meanX;
        const auto aboutParabola = at (i).position - refPosition - meanY - bentSlope * d - curvature * (d * d - squareMean);
        squares += aboutParabola * aboutParabola;

        if (i >= envelopeFrom || x >= -envelopeSpan)
            highest = std::max (highest, e);

        if (i >= size - driftPoints)
            recent += e - mean;
    }

    sigma = size > 3 ? std::sqrt (squares / (size - 3)) : 0.0;
    offset = highest;
    // an even scatter below the top reaches about this far
    delays = (highest - mean) + 2.0 * sigma;

    if (size < 2 * driftPoints)
        return true;

    // the newest points drift off the line, or the points bend clearly and enough to take the
    // deck off it by a beat past the newest: the curve parts from the line fitted through it
    // by curvature (d² - mean d²) at d from the points' middle
    const auto noise = std::max (sigma, sigmaFloor);
    const auto drift = std::abs (recent / driftPoints);
    const auto reach = bendReach - meanX;
    const auto bent = bends && std::abs (curvature) > bendSigmas * noise * std::sqrt (xx / determinant)
        && std::abs (curvature) * (reach * reach - squareMean) > bendTolerance;
    return drift <= driftTolerance + 3.0 * noise / std::sqrt ((double) driftPoints) && ! bent;
}
