#pragma once

#include <utility>

/** Least squares of y on x over points taken relative to a reference point (the newest, as
    a rule), with the sums about the points' means: times in seconds since boot and frame
    counts in the millions keep their precision in doubles that way. */
struct CentredFit
{
    int count = 0;
    double meanX = 0.0, meanY = 0.0; // relative to the reference
    double sxx = 0.0, sxy = 0.0;     // about the means

    /** 0 where the points give no slope (fewer than two apart in x). */
    double slope() const noexcept { return sxx > 0.0 ? sxy / sxx : 0.0; }

    /** `count` points; `point (i)` returns the i-th as a pair (x, y), relative to the reference. */
    template <typename PointAt>
    static CentredFit of (int count, PointAt point) noexcept
    {
        CentredFit f;
        f.count = count;

        if (count <= 0)
            return f;

        double sumX = 0.0, sumY = 0.0;

        for (int i = 0; i < count; ++i)
        {
            const auto [x, y] = point (i);
            sumX += x;
            sumY += y;
        }

        f.meanX = sumX / count;
        f.meanY = sumY / count;

        for (int i = 0; i < count; ++i)
        {
            const auto [x, y] = point (i);
            const auto dx = x - f.meanX;
            f.sxx += dx * dx;
            f.sxy += dx * (y - f.meanY);
        }

        return f;
    }
};
