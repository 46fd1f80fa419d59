#pragma once

#include <array>
#include <cstdint>

/** Evenly spaced beats in one coordinate (seconds into the track, or arrival time), placed
    from brackets: a change of the beat number puts a grid line between the coordinate of the
    last datagram still showing the old number and that of the first showing the new one.

    The grid keeps the brackets since it last started (at most `maxBrackets`) and takes the
    set of (latest line, spacing) pairs that agree with all of them, each bracket widened by a
    margin: a convex polygon. Its centroid is the estimate and its extent the uncertainty;
    brackets that fall at different phases of the sender's clock narrow it. A bracket clearly
    outside its predicted place starts the grid again from that bracket.

    Not thread-safe; allocates nothing. */
class BeatGrid
{
public:
    /** `marginFloor`: the least allowance on each bracket edge; `outsideTolerance`: how far
        outside its predicted place a bracket may fall before the grid starts again. */
    BeatGrid (double marginFloor, double outsideTolerance) noexcept;

    /** What the sender's BPM field says the spacing is, read the two ways it may be meant,
        each within a share of itself (0: no reading). A reading the brackets allow confines
        the spacing; it is kept over later brackets as long as they allow it (the spacing of
        a grid does not change), and narrowed by later readings that agree with it. The
        brackets alone still decide whether a bracket agrees. */
    struct Hint
    {
        double spacing, tolerance;
        double otherSpacing, otherTolerance;
    };

    /** Adds a bracket (lo < hi); returns false when it disagreed with the ones before, which
        were dropped. */
    bool add (double lo, double hi, int32_t beat, Hint hint) noexcept;

    void clear() noexcept;

    /** Forgets every bracket but the latest. */
    void keepLatest() noexcept;

    int count() const noexcept { return bracketCount; }

    /** The latest bracket's number (0 while there is none). */
    int32_t beat() const noexcept;

    double latest() const noexcept { return estimate.latest; }       // the latest bracket's grid line
    double spacing() const noexcept { return estimate.spacing; }     // 0 with fewer than two brackets
    double halfWidth() const noexcept { return estimate.halfWidth; } // the latest line lies within +- this
    double nextHalfWidth() const noexcept { return estimate.nextHalfWidth; } // and the one after it
    /** Where the line after the latest most likely lies, +-: within nextHalfWidth, and
        narrower where the brackets leave a long thin polygon whose ends few pairs reach. */
    double nextLikely() const noexcept { return estimate.nextLikely; }
    double margin() const noexcept { return estimate.margin; }

    /** The mean width of the brackets: how finely the beat numbers place a beat on their own. */
    double bracketWidth() const noexcept { return bracketCount > 0 ? widthSum / bracketCount : 0.0; }

    static constexpr int maxBrackets = 64;
    static constexpr double minSpacing = 0.2; // 300 BPM
    static constexpr double maxSpacing = 2.0; // 30 BPM
    static constexpr double marginGain = 2.0; // allowance over the least that makes all brackets agree
    static constexpr double likelyDeviations = 2.0; // nextLikely: this many standard deviations
    static constexpr double hintDeviation = 2.5e-5;  // a BPM field's spacing, its share off (hundredths of 120 BPM: 4e-5 at most)
    static constexpr int hintSlices = 33;           // spacings weighed across the band

private:
    struct Bracket
    {
        double lo = 0.0;
        double hi = 0.0;
        int64_t index = 0;
        int32_t beat = 0;
    };

    struct Estimate
    {
        double latest = 0.0;
        double spacing = 0.0;
        double halfWidth = 0.0;
        double nextHalfWidth = 0.0;
        double nextLikely = 0.0;
        double margin = 0.0;
    };

    class Polygon;

    /** The pairs that agree with every bracket, spacing confined to [spacingLow, spacingHigh]
        unless that is 0. */
    Polygon polygon (double margin, double spacingLow = 0.0, double spacingHigh = 0.0) const noexcept;
    int64_t stepTo (double lo, double hi, int32_t beat) const noexcept;
    bool agreesWithPrediction (double lo, double hi, int64_t step) const noexcept;
    double leastAgreeingMargin() const noexcept;
    void refit (Hint hint) noexcept;

    double marginFloor;
    double outsideTolerance;

    // oldest first
    std::array<Bracket, maxBrackets> brackets {};
    int bracketCount = 0;
    Estimate estimate;
    double widthSum = 0.0; // of the brackets kept
    double hintLow = 0.0, hintHigh = 0.0; // the spacing a BPM field confines it to, 0: none
    double hintRead = 0.0;                // within that band, the spacing the field read as
};
