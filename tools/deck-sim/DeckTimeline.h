#pragma once

#include "protocol/Deck.h"

#include <cstdint>
#include <string>
#include <vector>

/** One change to how a deck plays, `at` seconds after the deck started. */
struct TimelineEvent
{
    enum class Kind
    {
        tempoChange, // the pitch jumps to `value` percent
        tempoRamp,   // the pitch moves evenly to `value` percent over `seconds`
        pause,       // the deck stops for `seconds`
        seek         // the position jumps to `value` seconds into the track
    };

    Kind kind = Kind::tempoChange;
    double at = 0.0;
    double seconds = 0.0;
    double value = 0.0;
};

/** Which BPM a deck-state datagram carries: the track's, or the track's times the play rate. */
enum class BpmField
{
    base,
    effective
};

struct TimelineBeat
{
    double time = 0.0; // seconds since the deck started
    int number = 1;    // 1 to 4
};

/** What a deck plays, as a pure function of the time t in seconds since it started.

    The play rate is 1 + pitch / 100 and the position its integral while the deck plays;
    the position wraps at the end of the track. The beat number is today's formula on the
    position, floor (position * bpm / 60) % 4 + 1.

    A beat is the moment the playing position reaches k * 60 / bpm (k >= 1) within the
    track. Jumps (a seek, the wrap from the end to 0) are not beats, even when they land
    on one: the beat number may change there without a beat. The beat number a datagram
    carries changes exactly at each beat's time: both come from the same computed times.

    Events at the same time apply in the order given; a tempo change or ramp ends a ramp
    still running. The pitch follows its events while the deck is paused, as a pitch
    fader would.
*/
class DeckTimeline
{
public:
    static constexpr double minPitch = -99.0;
    static constexpr double maxPitch = 100.0;

    DeckTimeline (double bpm = 120.0, double lengthSeconds = 240.0, double startPosition = 0.0,
                  double startPitch = 0.0, std::vector<TimelineEvent> events = {});

    /** Seconds into the track, in [0, length). Times before 0 count as 0. */
    double position (double t) const;

    /** Percent; also while paused. */
    double pitch (double t) const;

    /** 1 + pitch / 100; also while paused (use isPlaying for whether the position moves). */
    double rate (double t) const;

    bool isPlaying (double t) const;

    /** The beat number, 1 to 4, of a deck-state datagram sent at t. */
    int beat (double t) const;

    double bpmField (double t, BpmField field) const;

    /** The beats with from < time <= to, in time order: consecutive ranges give each beat once. */
    std::vector<TimelineBeat> beatsBetween (double from, double to) const;

    /** True when the pitch is 0 at all times. */
    bool pitchIsAlwaysZero() const;

    double bpm() const noexcept { return trackBpm; }
    double lengthSeconds() const noexcept { return length; }

    /** The timeline of a new track loaded at t: from position 0, playing, at the pitch the
        deck had at t (the fader stays), and none of this timeline's events. */
    DeckTimeline withNewTrack (double t, double newBpm, double newLengthSeconds) const;

private:
    /** A stretch of time with a steady or evenly changing pitch, playing or not. */
    struct Piece
    {
        double start = 0.0, end = 0.0;
        bool playing = true;
        double pitch = 0.0, pitchSlope = 0.0; // percent, percent per second
        double startPosition = 0.0;           // in track seconds; may stray outside [0, length) by rounding
        int64_t startPoint = 0;               // the last point reached at `start`
    };

    // Points are the beat positions of the track, lap after lap: point n is in lap
    // n / pointsPerLap at beat k = n % pointsPerLap; k == 0 is where a lap begins (a jump).
    double pointPosition (int64_t n) const;
    int64_t pointAtOrBelow (double trackPosition) const;
    double distanceAt (const Piece& p, double t) const;
    double timeOfPoint (const Piece& p, int64_t n) const;
    int64_t pointAt (const Piece& p, double t, bool inclusive) const;
    const Piece& pieceAt (double t) const;
    int beatNumber (int64_t n) const;

    double trackBpm, length, beatSeconds;
    int64_t pointsPerLap = 1;
    std::vector<Piece> pieces;
};

/** The deck-state record a datagram sent at t carries. A deck whose pitch is always 0 sends
    the fixed pitch field deck-sim has always sent (0 on deck 1, 1.5 on deck 2). */
Deck deckStateAt (const DeckTimeline& timeline, int deck, double t, BpmField bpmField);

/** Reads an option's value, "AT:PERCENT", "AT:SECONDS:PERCENT", "AT:SECONDS" or
    "AT:POSITION" by kind. Returns an empty string, or what is wrong with `text`. */
std::string parseTimelineEvent (TimelineEvent::Kind kind, const std::string& text, TimelineEvent& event);

/** Reads a pitch in percent, within [minPitch, maxPitch]. Returns an empty string, or what is wrong. */
std::string parsePitch (const std::string& text, double& percent);
