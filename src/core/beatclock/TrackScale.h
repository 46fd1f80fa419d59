#pragma once

#include "DeckObservation.h"

#include <cstdint>

/** Turns a deck's normalised position into seconds into its track, and reads the BPM field,
    learning the units of the fields the protocol leaves open from how they move.

    The protocol defines only NormalizedPosition. Over a stretch of steady play (`learnSpan`
    of it) the Position field's advance against the normalised position's gives the track's
    length in Position's unit, and its advance per second of arrival time gives the unit
    (about 1000 a second at normal speed is milliseconds, about 44100 samples at 44.1 kHz):
    each reading is snapped to the nearest known unit within `unitTolerance`, so a pitch
    fader off zero does not change it. The Length field is read in Position's unit where it
    matches Position's length, or in a unit of its own learned the same way. Failing both,
    the track's length is taken from the play rate, as if it played at normal speed (the
    clock's tolerances are then off by the pitch, which they allow). A hint that stands still
    while the deck moves, or that no known unit explains, or that contradicts the others, is
    ignored from then on and reported once (newlyIgnored).

    The BPM field is used as beats per minute where it reads as a tempo; one that is ten,
    a hundred or a thousand times the tempo the beat numbers show is read in that unit once
    enough beats were seen, and one that shows no such tempo is ignored.

    The scale (seconds per whole track) changes only when a stretch of play shows another
    one (a new track, seen in its Length or Position); every position read before it is then
    in another scale, which `rescaled` says. Once Length's unit is known (from this deck's
    play or, through adoptUnits(), the other deck's), Length gives the scale even while the
    deck stands still. Not thread-safe; allocates nothing. */
class TrackScale
{
public:
    enum Hint : unsigned
    {
        positionHint = 1u << 0,
        lengthHint = 1u << 1,
        bpmHint = 1u << 2,
    };

    struct Reading
    {
        bool valid = false;        // the scale is known: `position` means something
        bool rescaled = false;     // the scale changed with this datagram
        double position = 0.0;     // seconds into the track
        double bpm = 0.0;          // beats per minute, 0 where there is no usable BPM field
        unsigned newlyIgnored = 0; // hints this datagram showed to be unusable
    };

    Reading read (const DeckObservation& observation) noexcept;

    /** Seconds the whole track lasts, as far as known (0 before any play). */
    double secondsPerTrack() const noexcept { return scale; }

    /** Where the scale came from: a hint in a known unit, or the play rate alone. */
    bool scaleFromHint() const noexcept { return scaleSource == Source::hint; }

    /** The units learned, 0 while unknown: Position's and Length's units per second, the BPM
        field's multiple of beats per minute. */
    double positionUnit() const noexcept { return posUnit; }
    double lengthUnit() const noexcept { return lenUnit; }
    double bpmUnit() const noexcept { return bpmScale; }

    unsigned ignoredHints() const noexcept { return ignored; }

    /** Takes Position's and Length's units from `other` where this one knows none yet: they
        are the sender's, the same on both decks, so a deck that has not played reads its
        Length in seconds as soon as the other deck's play showed the unit. */
    void adoptUnits (const TrackScale& other) noexcept;

    /** What was wrong with an ignored hint, for the one line that reports it. */
    const char* reasonFor (Hint hint) const noexcept;

    void clear() noexcept;

    static constexpr double learnSpan = 0.5;          // seconds of steady play the units are read over
    static constexpr double unitTolerance = 1.35;     // a unit reads within this factor either way (pitch, jitter)
    static constexpr double matchTolerance = 0.01;    // two readings of the track's length agree within this share
    static constexpr double hintRescale = 0.002;      // a hint's length this far off the scale is another track
    static constexpr double motionRescale = 0.03;     // the play rate's, this far off (it carries jitter and pitch)
    static constexpr double jumpTolerance = 0.050;    // a step this many seconds of motion off the rate is a jump...
    static constexpr double jumpSlackPerSecond = 0.1; // ...plus this per second of the step
    static constexpr double stopAfter = deckStopsAfterSeconds; // the normalised position held this long ends a stretch
    static constexpr int bpmBeats = 6;                // beat changes in one stretch before the BPM field's unit is judged...
    static constexpr double bpmSpan = 2.0;            // ...over at least this long
    static constexpr double bpmTolerance = 1.3;       // the BPM field within this factor of the beats' tempo (pitch)

private:
    enum class Source
    {
        none,
        motion,
        hint
    };

    /** What a stretch of play shows of the scale. */
    struct Shown
    {
        double seconds = 0.0; // seconds per whole track, 0: nothing yet
        Source source = Source::none;
        bool exact = false; // from the Length field, which no jitter blurs
    };

    /** Learns from the stretch so far. */
    Shown learn (const DeckObservation& o) noexcept;
    void learnBpmUnit (const DeckObservation& o) noexcept;
    void ignore (Hint hint, const char* reason) noexcept;

    bool hasPrevious = false;
    DeckObservation previous;

    // the stretch of steady play the units are read from
    bool stretch = false;
    DeckObservation anchor;
    double heldSince = 0.0;
    int learnedStage = 0; // 1: read from the stretch's first step, 2: over learnSpan

    // beat changes in the stretch, for the BPM field's unit
    int beatChanges = 0;
    double firstBeatChange = 0.0, lastBeatChange = 0.0;

    double posUnit = 0.0, lenUnit = 0.0, bpmScale = 0.0;
    unsigned ignored = 0;
    unsigned reported = 0;
    const char* positionReason = "";
    const char* lengthReason = "";
    const char* bpmReason = "";

    double scale = 0.0;
    Source scaleSource = Source::none;
};
