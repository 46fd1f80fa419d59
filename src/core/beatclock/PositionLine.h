#pragma once

#include <array>
#include <cstddef>

/** Where a playing deck's position stands at any moment: a straight line through the latest
    (arrival time, position) pairs since the play rate last changed.

    The slope is the least-squares rate. A position is never ahead of the deck: arrival only
    adds delay, and a sender that moves its position once per audio block reports where the
    block began. So the line is raised to the highest of the last second's points (their upper
    envelope), which is where the deck really was, rather than through their middle.

    A rate change shows as points off the line: two in a row above it, or four in a row below
    it by more than the delays seen (a few late datagrams are only late); or, for a small
    change, as the newest points' mean drifting off the fit; or, for a rate still changing (a
    pitch fader moving), as the points bending away from a straight line. The line then starts
    again from the latest points. Points off the line that turn out to be outliers are left out.

    Not thread-safe; allocates nothing. */
class PositionLine
{
public:
    enum class Step
    {
        added,    // on the line (or too few points yet to tell)
        held,     // off the line; the next points tell whether the rate changed
        restarted // the rate changed: the line starts again from the latest points
    };

    Step add (double time, double position) noexcept;
    void clear() noexcept;

    /** Points in the current fit. */
    int count() const noexcept { return size; }

    /** Seconds from the fit's first point to its latest. */
    double span() const noexcept { return size > 0 ? refTime - at (0).time : 0.0; }

    /** At least `leastPoints` over at least `seconds` since the rate last changed. */
    bool steady (int leastPoints, double seconds) const noexcept { return size >= leastPoints && span() >= seconds; }

    /** Track seconds per second; 0 while the fit has fewer than two points apart in time. */
    double rate() const noexcept { return slope; }

    /** The rate's share it may be off by: a few standard errors of the slope (1 while unknown). */
    double rateUncertainty() const noexcept;

    double positionAt (double time) const noexcept;

    /** When the line reaches `position` (needs a rate). */
    double timeAt (double position) const noexcept;

    /** How far from the line (track seconds) the deck may be at `time`: a few standard
        errors of the fit there, and how early its highest point may have come. */
    double uncertaintyAt (double time) const noexcept;

    static constexpr int capacity = 256;              // points in the fit at most (8 s at 30 Hz, 2 s at 120 Hz)
    static constexpr double envelopeSpan = 1.0;       // seconds of the newest points the line is raised to...
    static constexpr int envelopePoints = 8;          // ...and at least this many
    static constexpr double sigmaFloor = 0.0002;      // least scatter assumed, track seconds
    static constexpr double sigmas = 2.0;             // standard errors in the uncertainty
    static constexpr double maxEarlyArrival = 0.001;  // how early the highest point may have come at most
    static constexpr double offTolerance = 0.001;     // off the line by more than the scatter and this...
    static constexpr double offSigmas = 4.0;          // ...and this many standard errors of the fit there
    static constexpr int leastToJudge = 8;            // points before any is judged off the line
    static constexpr int driftPoints = 8;             // the newest points whose mean residual...
    static constexpr double driftTolerance = 0.0005;  // ...beyond this and three standard errors is a new rate;
    static constexpr double bendSigmas = 4.0;         // so is a bend of this many standard errors...
    static constexpr double bendTolerance = 0.0015;   // ...that takes the deck further than this off the line...
    static constexpr double bendReach = 0.5;          // ...this long after the newest point

private:
    struct Point // no initialisers: the arrays are filled before they are read
    {
        double time, position;
    };

    void append (Point p) noexcept;
    void restartFrom (const Point* from, int count) noexcept;
    bool fit() noexcept;
    const Point& at (int i) const noexcept { return points[(std::size_t) ((first + i) % capacity)]; }
    double spreadAt (double x) const noexcept;

    std::array<Point, capacity> points;
    int first = 0, size = 0;

    // points off the line on one side, not yet in the fit
    static constexpr int heldBelow = 4;
    std::array<Point, heldBelow> held;
    int heldCount = 0;
    int heldSide = 0;

    // position = refPosition + offset + slope * (time - refTime), refTime the latest point's time
    double refTime = 0.0, refPosition = 0.0;
    double slope = 0.0, offset = 0.0;
    double meanX = 0.0, sxx = 0.0; // of the times relative to refTime
    double sigma = 0.0;            // scatter about the least-squares line
    double delays = 0.0;           // how far below the raised line points come, most of them
};
