#include "beatclock/BeatGrid.h"

#include <algorithm>
#include <utility>
#include <cmath>

/** A convex polygon in the plane of (latest line less the latest bracket's end, spacing):
    the pairs that agree with every bracket. */
class BeatGrid::Polygon
{
public:
    Polygon (double x0, double x1, double y0, double y1) noexcept
    {
        points[0] = { x0, y0 };
        points[1] = { x1, y0 };
        points[2] = { x1, y1 };
        points[3] = { x0, y1 };
        count = 4;
    }

    /** Keeps the part where a x + b y <= c (one Sutherland-Hodgman pass). */
    void clip (double a, double b, double c) noexcept
    {
        std::array<Point, capacity> kept;
        int keptCount = 0;

        const auto keep = [&] (Point p) {
            if (keptCount < capacity)
                kept[(size_t) keptCount++] = p;
        };

        for (int i = 0; i < count; ++i)
        {
            const auto p = points[(size_t) i];
            const auto q = points[(size_t) ((i + 1) % count)];
            const auto dp = a * p.x + b * p.y - c;
            const auto dq = a * q.x + b * q.y - c;

            if (dp <= 0.0)
                keep (p);

            if ((dp < 0.0 && dq > 0.0) || (dp > 0.0 && dq < 0.0))
            {
                const auto f = dp / (dp - dq);
                keep ({ p.x + f * (q.x - p.x), p.y + f * (q.y - p.y) });
            }
        }

        std::copy (kept.begin(), kept.begin() + keptCount, points.begin());
        count = keptCount;
    }

    bool isEmpty() const noexcept { return count == 0; }

    /** The least and greatest x where the polygon meets the line at height y; false where it
        does not. */
    bool sliceAt (double y, double& xLow, double& xHigh) const noexcept
    {
        auto met = false;
        const auto take = [&] (double x) {
            xLow = met ? std::min (xLow, x) : x;
            xHigh = met ? std::max (xHigh, x) : x;
            met = true;
        };

        for (int i = 0; i < count; ++i)
        {
            const auto p = points[(size_t) i];
            const auto q = points[(size_t) ((i + 1) % count)];

            if ((p.y - y) * (q.y - y) > 0.0)
                continue;

            if (p.y == q.y)
            {
                // an edge along the line: both its ends are on it
                take (p.x);
                take (q.x);
            }
            else
            {
                take (p.x + (y - p.y) / (q.y - p.y) * (q.x - p.x));
            }
        }

        return met;
    }

    /** The least and greatest a x + b y over the polygon (0 when it is empty). */
    void range (double a, double b, double& lowest, double& highest) const noexcept
    {
        lowest = highest = count > 0 ? a * points[0].x + b * points[0].y : 0.0;

        for (int i = 1; i < count; ++i)
        {
            const auto v = a * points[(size_t) i].x + b * points[(size_t) i].y;
            lowest = std::min (lowest, v);
            highest = std::max (highest, v);
        }
    }

    /** The centre of mass; the mean of the corners when the polygon has no area (a bracket
        edge just touching). */
    void centroid (double& x, double& y) const noexcept
    {
        double xLow, xHigh, yLow, yHigh;
        range (1.0, 0.0, xLow, xHigh);
        range (0.0, 1.0, yLow, yHigh);

        const auto o = points[0];
        double twiceArea = 0.0, sx = 0.0, sy = 0.0;

        for (int i = 1; i + 1 < count; ++i)
        {
            const auto p = points[(size_t) i];
            const auto q = points[(size_t) i + 1];
            const auto cross = (p.x - o.x) * (q.y - o.y) - (q.x - o.x) * (p.y - o.y);
            twiceArea += cross;
            sx += cross * (o.x + p.x + q.x);
            sy += cross * (o.y + p.y + q.y);
        }

        if (std::abs (twiceArea) > 1.0e-9 * (xHigh - xLow) * (yHigh - yLow) && twiceArea != 0.0)
        {
            x = sx / (3.0 * twiceArea);
            y = sy / (3.0 * twiceArea);
            return;
        }

        x = y = 0.0; // stays 0 for an empty polygon

        for (int i = 0; i < count; ++i)
        {
            x += points[(size_t) i].x / count;
            y += points[(size_t) i].y / count;
        }
    }

    /** The standard deviation of a x + b y over the polygon's area (every point in it being
        as likely as any other); 0 when it has no area. */
    double deviation (double a, double b) const noexcept
    {
        // a fan of triangles from the first corner: over a triangle with corner values
        // u, v, w the mean is (u + v + w) / 3 and the mean square (u² + v² + w² + uv + uw + vw) / 6
        const auto value = [&] (int i) { return a * points[(size_t) i].x + b * points[(size_t) i].y; };
        const auto o = points[0];
        const auto u = value (0);
        double area = 0.0, sum = 0.0, squares = 0.0;

        for (int i = 1; i + 1 < count; ++i)
        {
            const auto p = points[(size_t) i];
            const auto q = points[(size_t) i + 1];
            const auto weight = std::abs ((p.x - o.x) * (q.y - o.y) - (q.x - o.x) * (p.y - o.y));
            const auto v = value (i), w = value (i + 1);
            area += weight;
            sum += weight * (u + v + w) / 3.0;
            squares += weight * (u * u + v * v + w * w + u * v + u * w + v * w) / 6.0;
        }

        if (! (area > 0.0))
            return 0.0;

        const auto mean = sum / area;
        return std::sqrt (std::max (0.0, squares / area - mean * mean));
    }

private:
    struct Point // no initialisers: the scratch arrays are filled before they are read
    {
        double x, y;
    };

    // a convex polygon gains at most one corner per cut: 4 + 2 per bracket, and room to spare
    static constexpr int capacity = 4 + 2 * BeatGrid::maxBrackets + 4;
    std::array<Point, capacity> points;
    int count = 0;
};

//==============================================================================
BeatGrid::BeatGrid (double floor, double tolerance) noexcept
    : marginFloor (floor),
      outsideTolerance (tolerance)
{
}

void BeatGrid::clear() noexcept
{
    bracketCount = 0;
    estimate = {};
    widthSum = 0.0;
    hintLow = hintHigh = hintRead = 0.0;
}

void BeatGrid::keepLatest() noexcept
{
    if (bracketCount == 0)
        return;

    const auto latest = brackets[(size_t) bracketCount - 1];
    clear();
    brackets[0] = { latest.lo, latest.hi, 0, latest.beat };
    bracketCount = 1;
    widthSum = latest.hi - latest.lo;
    refit ({ 0.0, 0.0, 0.0, 0.0 });
}

int32_t BeatGrid::beat() const noexcept
{
    return bracketCount > 0 ? brackets[(size_t) bracketCount - 1].beat : 0;
}

bool BeatGrid::add (double lo, double hi, int32_t beat, Hint hint) noexcept
{
    int64_t index = 0;
    auto agreed = true;

    if (bracketCount > 0)
    {
        const auto step = stepTo (lo, hi, beat);

        // this bracket already belongs to another grid (a tempo jump, say): it starts the new history
        if (bracketCount >= 2 && ! agreesWithPrediction (lo, hi, step))
        {
            clear();
            agreed = false;
        }
        else
        {
            index = brackets[(size_t) bracketCount - 1].index + step;
        }
    }

    if (bracketCount == maxBrackets)
    {
        widthSum -= brackets[0].hi - brackets[0].lo;
        std::move (brackets.begin() + 1, brackets.end(), brackets.begin());
        --bracketCount;
    }

    brackets[(size_t) bracketCount++] = { lo, hi, index, beat };
    widthSum += hi - lo;
    refit (hint);
    return agreed;
}

int64_t BeatGrid::stepTo (double lo, double hi, int32_t beat) const noexcept
{
    // the numbers differ, so this is 1..3; whole bars more (or fewer, after a jump back) may lie between
    const auto& last = brackets[(size_t) bracketCount - 1];
    const int64_t byNumber = ((beat - last.beat) % 4 + 4) % 4;
    const auto period = estimate.spacing;

    if (period <= 0.0)
        return byNumber;

    // after a gap longer than a beat, the beat shown began within a period before `hi`
    const auto beats = (std::max (0.5 * (lo + hi), hi - 0.5 * period) - estimate.latest) / period;
    const auto bars = std::clamp (std::round ((beats - (double) byNumber) / 4.0), -1.0e6, 1.0e6);
    return byNumber + 4 * (int64_t) bars;
}

bool BeatGrid::agreesWithPrediction (double lo, double hi, int64_t step) const noexcept
{
    const auto shape = polygon (estimate.margin);

    if (shape.isEmpty())
        return true;

    double earliest, latest;
    shape.range (1.0, (double) step, earliest, latest);

    const auto reference = brackets[(size_t) bracketCount - 1].hi;
    return hi >= reference + earliest - outsideTolerance && lo <= reference + latest + outsideTolerance;
}

BeatGrid::Polygon BeatGrid::polygon (double margin, double spacingLow, double spacingHigh) const noexcept
{
    // coordinates relative to the latest bracket's end keep the numbers small
    const auto& last = brackets[(size_t) bracketCount - 1];
    const auto reference = last.hi;
    Polygon shape (last.lo - reference - margin, margin, minSpacing, maxSpacing);

    for (int i = 0; i < bracketCount - 1 && ! shape.isEmpty(); ++i)
    {
        // that line lies at (latest line) - linesBack * spacing, inside its bracket
        const auto& b = brackets[(size_t) i];
        const auto linesBack = (double) (last.index - b.index);
        shape.clip (1.0, -linesBack, b.hi - reference + margin);
        shape.clip (-1.0, linesBack, reference - b.lo + margin);
    }

    if (spacingHigh > 0.0)
    {
        shape.clip (0.0, 1.0, spacingHigh);
        shape.clip (0.0, -1.0, -spacingLow);
    }

    return shape;
}

double BeatGrid::leastAgreeingMargin() const noexcept
{
    if (! polygon (0.0).isEmpty())
        return 0.0;

    auto agreeing = outsideTolerance;

    while (polygon (agreeing).isEmpty() && agreeing < maxSpacing)
        agreeing *= 2.0;

    auto disagreeing = 0.0;

    for (int i = 0; i < 24; ++i)
    {
        const auto middle = 0.5 * (agreeing + disagreeing);
        (polygon (middle).isEmpty() ? disagreeing : agreeing) = middle;
    }

    return agreeing;
}

void BeatGrid::refit (Hint hint) noexcept
{
    const auto& last = brackets[(size_t) bracketCount - 1];

    if (bracketCount < 2)
    {
        const auto half = 0.5 * (last.hi - last.lo) + marginFloor;
        estimate = { 0.5 * (last.lo + last.hi), 0.0, half, half + maxSpacing, half + maxSpacing, marginFloor };
        return;
    }

    // brackets that cannot all hold at once (jitter) are widened just enough, with room to spare
    const auto margin = std::max (marginFloor, marginGain * leastAgreeingMargin());
    const auto shape = polygon (margin);

    // only rounding could leave nothing at a margin found to agree: start again from this bracket
    if (shape.isEmpty())
    {
        keepLatest();
        return;
    }

    // The readings the brackets allow confine the spacing; a field that means something else
    // (half or double tempo, a pitch read the wrong way) falls outside them and is left out.
    // A band kept from earlier brackets stays while they allow it: a reading that leaves it
    // (one taken on a rate that had just changed, say) does not move the grid.
    if (hintHigh > 0.0 && polygon (margin, hintLow, hintHigh).isEmpty())
        hintLow = hintHigh = hintRead = 0.0;

    double low = 0.0, high = 0.0, read = 0.0;
    const std::array<std::pair<double, double>, 2> readings { { { hint.spacing, hint.tolerance }, { hint.otherSpacing, hint.otherTolerance } } };

    for (const auto& [reading, tolerance] : readings)
    {
        if (! (reading >= minSpacing && reading <= maxSpacing))
            continue;

        auto readingLow = reading * (1.0 - tolerance);
        auto readingHigh = reading * (1.0 + tolerance);

        if (hintHigh > 0.0)
        {
            readingLow = std::max (readingLow, hintLow);
            readingHigh = std::min (readingHigh, hintHigh);

            if (readingLow > readingHigh)
                continue;
        }

        if (polygon (margin, readingLow, readingHigh).isEmpty())
            continue;

        low = high > 0.0 ? std::min (low, readingLow) : readingLow;
        high = std::max (high, readingHigh);
        read = read > 0.0 ? read : std::clamp (reading, readingLow, readingHigh);
    }

    if (high > 0.0)
    {
        hintLow = low;
        hintHigh = high;
        hintRead = read;
    }
    else if (hintHigh == 0.0)
    {
        hintRead = 0.0;
    }

    const auto hinted = hintHigh > 0.0 ? polygon (margin, hintLow, hintHigh) : shape;

    double x, y;
    hinted.centroid (x, y);

    // A field carries the spacing far closer than its allowance, which has to cover a reading
    // through the measured rate and a field rounded to hundredths of a BPM: every spacing the
    // band allows is not as likely as any other. The grid is taken as the mean over the
    // polygon with the spacings weighed by how close they are to the reading. The polygon's own
    // centroid would drift up to the allowance a beat until a bracket happened to cut it.
    if (hintRead > 0.0)
    {
        const auto deviation = hintDeviation * hintRead;
        double lowest, highest;
        hinted.range (0.0, 1.0, lowest, highest);
        lowest = std::max (lowest, hintRead - 4.0 * deviation);
        highest = std::min (highest, hintRead + 4.0 * deviation);
        double weights = 0.0, sumX = 0.0, sumY = 0.0;

        for (int i = 0; i < hintSlices && highest >= lowest; ++i)
        {
            const auto sliceY = lowest + (highest - lowest) * (i + 0.5) / hintSlices;
            double xLow, xHigh;

            if (! hinted.sliceAt (sliceY, xLow, xHigh))
                continue;

            const auto z = (sliceY - hintRead) / deviation;
            // a slice with no width still counts: the polygon may be a line
            const auto weight = std::exp (-0.5 * z * z) * std::max (xHigh - xLow, 1.0e-12);
            weights += weight;
            sumX += weight * 0.5 * (xLow + xHigh);
            sumY += weight * sliceY;
        }

        if (weights > 0.0)
        {
            x = sumX / weights;
            y = sumY / weights;
        }
    }

    double earliest, latest, nextEarliest, nextLatest;
    hinted.range (1.0, 0.0, earliest, latest);
    hinted.range (1.0, 1.0, nextEarliest, nextLatest);

    const auto nextHalfWidth = std::max (nextLatest - (x + y), (x + y) - nextEarliest);
    const auto deviation = hinted.deviation (1.0, 1.0);
    const auto likely = deviation > 0.0 ? std::min (nextHalfWidth, likelyDeviations * deviation) : nextHalfWidth;
    estimate = { x + last.hi, y, std::max (latest - x, x - earliest), nextHalfWidth, likely, margin };
}
