/*
 * Turns a deck's timed events into a chain of pieces, each with a steady or evenly changing pitch,
 * and answers queries from them by formula instead of stepping through time. The constructor
 * builds the pieces in time order, because a piece without a seek takes its position and last
 * point from the one before. A query picks the piece for its time and works from there. Beat
 * numbers, laps and beat lists all rest on timeOfPoint, so they change at the same computed
 * instant.
 */
#include "DeckTimeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace
{
// Infinity compares later than every finite time, so an open end or an unreachable point needs no
// special case.
constexpr double never = std::numeric_limits<double>::infinity();

/** The pitch as the tempo events set it: constant, or moving evenly from `from` to `until`. */
struct PitchCourse
{
    double from = 0.0, until = 0.0;
    double fromPitch = 0.0, toPitch = 0.0;

    double at (double t) const
    {
        // Also covers a constant course, where from equals until and the division below would be 0
        // / 0.
        if (t >= until)
            return toPitch;
        return fromPitch + (toPitch - fromPitch) * (t - from) / (until - from);
    }

    double slopeAt (double t) const { return t < until ? (toPitch - fromPitch) / (until - from) : 0.0; }
};

bool readNumber (std::string text, double& out)
{
    // from_chars accepts no leading plus, so one is dropped; a lone "+" stays and fails to parse.
    if (text.size() > 1 && text[0] == '+')
        text.erase (0, 1);
    if (text.empty())
        return false;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, out);
    // The whole text must be used up, so "1.5x" fails, and isfinite refuses "inf" and "nan", which
    // from_chars does accept. On failure `out` may already have been written.
    return result.ec == std::errc() && result.ptr == end && std::isfinite (out);
}

std::vector<std::string> fieldsOf (const std::string& text)
{
    // Starting with one field makes n colons give n + 1 fields: "5:" gives "5" and an empty one,
    // which readNumber refuses.
    std::vector<std::string> fields (1);
    for (const auto c : text)
    {
        if (c == ':')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// The lower limit keeps the play rate at 0.01 or more, so a playing deck moves forward and
// timeOfPoint has a positive divisor.
bool isPitch (double percent)
{
    return percent >= DeckTimeline::minPitch && percent <= DeckTimeline::maxPitch;
}
} // namespace

DeckTimeline::DeckTimeline (double bpm, double lengthSeconds, double startPosition, double startPitch, std::vector<TimelineEvent> events)
    : trackBpm (bpm),
      length (lengthSeconds),
      beatSeconds (60.0 / bpm)
{
    // beats at k * beatSeconds strictly inside the track; the end is the next lap's start
    auto lastBeat = (int64_t) std::ceil (length / beatSeconds) - 1;
    // The division above can round either way, so the count is settled with the same product
    // pointPosition uses. At 120 BPM and 240 s a beat is 0.5 s, lastBeat is 479 and a lap has 480
    // points.
    while ((double) (lastBeat + 1) * beatSeconds < length)
        ++lastBeat;
    while (lastBeat > 0 && (double) lastBeat * beatSeconds >= length)
        --lastBeat;
    pointsPerLap = lastBeat + 1;

    // Stable, so of two tempo changes at the same time the one given later is applied last and
    // wins.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.at < b.at; });

    // A piece starts wherever the pitch's course or the playing state can change, which includes
    // the ends of ramps and pauses.
    std::vector<double> starts { 0.0 };
    for (const auto& e : events)
    {
        starts.push_back (e.at);
        if (e.kind == TimelineEvent::Kind::tempoRamp || e.kind == TimelineEvent::Kind::pause)
            starts.push_back (e.at + e.seconds);
    }
    std::sort (starts.begin(), starts.end());
    starts.erase (std::unique (starts.begin(), starts.end()), starts.end());
    // Events before 0 get no piece of their own; the first piece applies them, as their `at` is
    // below its start.
    starts.erase (std::remove_if (starts.begin(), starts.end(), [] (double s) { return ! (s >= 0.0); }), starts.end());

    PitchCourse course { 0.0, 0.0, startPitch, startPitch };
    std::size_t nextEvent = 0;

    for (std::size_t i = 0; i < starts.size(); ++i)
    {
        const auto t = starts[i];
        bool seeks = i == 0;
        auto seekTo = startPosition;

        for (; nextEvent < events.size() && events[nextEvent].at <= t; ++nextEvent)
        {
            const auto& e = events[nextEvent];
            switch (e.kind)
            {
                case TimelineEvent::Kind::tempoChange:
                    course = { e.at, e.at, e.value, e.value };
                    break;
                case TimelineEvent::Kind::tempoRamp:
                    // The old course is read before it is replaced, so a ramp cut short hands over
                    // its current pitch: 0 to 10 over 4 s, cut after 2 s, goes on from 5.
                    course = { e.at, e.at + e.seconds, course.at (e.at), e.value };
                    break;
                case TimelineEvent::Kind::seek:
                    seeks = true;
                    seekTo = e.value;
                    break;
                case TimelineEvent::Kind::pause:
                    break;
            }
        }

        Piece p;
        p.start = t;
        p.end = i + 1 < starts.size() ? starts[i + 1] : never;
        p.pitch = course.at (t);
        p.pitchSlope = course.slopeAt (t);
        // Looking at all the events lets overlapping pauses join up. The end is the same sum that
        // went into `starts`, so the piece starting there is already outside the pause.
        p.playing = std::none_of (events.begin(), events.end(), [t] (const TimelineEvent& e) {
            return e.kind == TimelineEvent::Kind::pause && t >= e.at && t < e.at + e.seconds;
        });

        if (seeks)
        {
            // fmod keeps the sign of its input, hence the correction below. A seek to 250 in a 240
            // s track lands at 10.
            p.startPosition = std::fmod (seekTo, length);
            if (p.startPosition < 0.0)
                p.startPosition += length;
            // a landing exactly on a beat has passed it, as timeOfPoint counts
            auto n = std::max<int64_t> (0, pointAtOrBelow (p.startPosition));
            while (n + 1 < pointsPerLap && pointPosition (n + 1) <= p.startPosition)
                ++n;
            while (n > 0 && pointPosition (n) > p.startPosition)
                --n;
            p.startPoint = n;
        }
        else
        {
            // carry on from the previous piece; a point it reaches exactly at t is this piece's
            const auto& q = pieces.back();
            const auto n = pointAt (q, t, false);
            const auto lap = n / pointsPerLap;
            // Whole laps come off both position and point. If a 240 s lap ends exactly at t, the
            // piece starts at position 240 with point 479, and point 480, with no distance left,
            // is reached at once and wraps it.
            p.startPosition = q.startPosition + distanceAt (q, t) - (double) lap * length;
            p.startPoint = n - lap * pointsPerLap;
        }

        pieces.push_back (p);
    }
}

double DeckTimeline::pointPosition (int64_t n) const
{
    // Laps start at multiples of the length, not of the beat. With 0.5 s beats in a 10.2 s track a
    // lap has 21 points: point 20 is at 10.0, point 21 at 10.2 and point 22 at 10.7.
    return (double) (n / pointsPerLap) * length + (double) (n % pointsPerLap) * beatSeconds;
}

int64_t DeckTimeline::pointAtOrBelow (double trackPosition) const
{
    const auto lap = std::floor (trackPosition / length);
    // The clamp keeps a remainder that rounding pushed to a lap's edge inside that lap.
    const auto beat = std::clamp<int64_t> ((int64_t) std::floor ((trackPosition - lap * length) / beatSeconds), 0, pointsPerLap - 1);
    return (int64_t) lap * pointsPerLap + beat;
}

double DeckTimeline::distanceAt (const Piece& p, double t) const
{
    if (! p.playing)
        return 0.0;
    const auto x = t - p.start;
    // The integral of the rate since the piece began: from pitch 0 rising 5 percent a second, 2 s
    // cover 2 + 0.5 * 0.05 * 4 = 2.1.
    return (1.0 + p.pitch / 100.0) * x + 0.5 * (p.pitchSlope / 100.0) * x * x;
}

double DeckTimeline::timeOfPoint (const Piece& p, int64_t n) const
{
    const auto ahead = pointPosition (n) - p.startPosition;
    // Tested before the pause check, so a point with no distance left counts as reached even if
    // the deck stops at that moment.
    if (ahead <= 0.0)
        return p.start;
    if (! p.playing)
        return never;

    // distance = r x + a x^2 / 2 solved for x, in the form that stays exact when a is 0
    const auto r = 1.0 + p.pitch / 100.0;
    const auto a = p.pitchSlope / 100.0;
    const auto d = r * r + 2.0 * a * ahead;
    // A falling ramp, extended beyond its piece, would stop short of the point. Times past p.end
    // can also be returned, so callers compare with it themselves.
    if (d < 0.0)
        return never;
    // The inverse of distanceAt: for r = 1, a = 0.05 and 2.1 ahead, d is 1.21 and the time 4.2 /
    // 2.1 = 2 s.
    return p.start + 2.0 * ahead / (r + std::sqrt (d));
}

int64_t DeckTimeline::pointAt (const Piece& p, double t, bool inclusive) const
{
    // a guess from the position, settled by the points' times, which the beats use as well
    const auto reached = [&] (int64_t n) {
        const auto time = timeOfPoint (p, n);
        return inclusive ? time <= t : time < t;
    };
    auto n = std::max (p.startPoint, pointAtOrBelow (p.startPosition + distanceAt (p, t)));
    // Rounding can leave the guess slightly off either way; it never drops below the point the
    // piece started with.
    while (n > p.startPoint && ! reached (n))
        --n;
    while (reached (n + 1))
        ++n;
    return n;
}

const DeckTimeline::Piece& DeckTimeline::pieceAt (double t) const
{
    // Finds the first piece starting after t and steps back one, so a time on a boundary belongs
    // to the later piece.
    const auto after = std::upper_bound (pieces.begin(), pieces.end(), t, [] (double time, const Piece& p) { return time < p.start; });
    return after == pieces.begin() ? pieces.front() : *(after - 1);
}

int DeckTimeline::beatNumber (int64_t n) const
{
    return (int) ((n % pointsPerLap) % 4) + 1;
}

double DeckTimeline::position (double t) const
{
    t = std::max (t, 0.0);
    const auto& p = pieceAt (t);
    const auto lap = pointAt (p, t, true) / pointsPerLap;
    const auto inTrack = p.startPosition + distanceAt (p, t) - (double) lap * length;
    // Rounding may put the result just below 0 or on the length itself; nextafter gives the
    // largest value still below the length.
    return std::clamp (inTrack, 0.0, std::nextafter (length, 0.0));
}

double DeckTimeline::pitch (double t) const
{
    t = std::max (t, 0.0);
    const auto& p = pieceAt (t);
    return p.pitch + p.pitchSlope * (t - p.start);
}

double DeckTimeline::rate (double t) const
{
    return 1.0 + pitch (t) / 100.0;
}

bool DeckTimeline::isPlaying (double t) const
{
    return pieceAt (std::max (t, 0.0)).playing;
}

int DeckTimeline::beat (double t) const
{
    t = std::max (t, 0.0);
    return beatNumber (pointAt (pieceAt (t), t, true));
}

double DeckTimeline::bpmField (double t, BpmField field) const
{
    return field == BpmField::effective ? trackBpm * rate (t) : trackBpm;
}

std::vector<TimelineBeat> DeckTimeline::beatsBetween (double from, double to) const
{
    std::vector<TimelineBeat> beats;
    if (! (to > from))
        return beats;

    for (auto i = (std::size_t) (&pieceAt (std::max (from, 0.0)) - pieces.data()); i < pieces.size() && pieces[i].start <= to; ++i)
    {
        const auto& p = pieces[i];
        // Points reached by `from` are skipped, but a piece that begins after `from` starts at its
        // startPoint, so a beat exactly on its start is reported.
        auto n = from < p.start ? p.startPoint : pointAt (p, from, true);

        for (;;)
        {
            const auto time = timeOfPoint (p, n + 1);
            // A point at p.end is left to the next piece, matching the exclusive pointAt in the
            // constructor; otherwise it would be listed twice.
            if (time > to || time >= p.end)
                break;
            ++n;
            if (n % pointsPerLap != 0) // the start of a lap is the wrap, a jump
                beats.push_back ({ time, beatNumber (n) });
        }
    }
    return beats;
}

bool DeckTimeline::pitchIsAlwaysZero() const
{
    // The slope counts too: a ramp away from 0 begins with a piece whose pitch is still 0.
    return std::all_of (pieces.begin(), pieces.end(), [] (const Piece& p) { return p.pitch == 0.0 && p.pitchSlope == 0.0; });
}

DeckTimeline DeckTimeline::withNewTrack (double t, double newBpm, double newLengthSeconds) const
{
    // The new timeline counts its time from 0 at this one's t. A ramp still running freezes at its
    // current pitch.
    return DeckTimeline (newBpm, newLengthSeconds, 0.0, pitch (t));
}

Deck deckStateAt (const DeckTimeline& timeline, int deck, double t, BpmField bpmField)
{
    const auto position = timeline.position (t);
    Deck d;
    d.deck = deck;
    // The 1.5 affects this field alone; position and effective BPM still use the real pitch of 0.
    d.pitch = timeline.pitchIsAlwaysZero() ? (deck == 1 ? 0.0 : 1.5) : timeline.pitch (t);
    d.bpm = timeline.bpmField (t, bpmField);
    d.length = timeline.lengthSeconds();
    d.position = position;
    d.position2 = position * 1000.0;
    d.normalizedPosition = position / timeline.lengthSeconds();
    d.beat = timeline.beat (t);
    d.eqLow = 0.5f;
    d.eqMid = 0.5f;
    d.eqHigh = deck == 1 ? 0.5f : 0.65f;
    return d;
}

std::string parseTimelineEvent (TimelineEvent::Kind kind, const std::string& text, TimelineEvent& event)
{
    using Kind = TimelineEvent::Kind;
    const auto fields = fieldsOf (text);
    const auto form = kind == Kind::tempoChange ? "AT:PERCENT"
        : kind == Kind::tempoRamp               ? "AT:SECONDS:PERCENT"
        : kind == Kind::pause                   ? "AT:SECONDS"
                                                : "AT:POSITION";
    const auto wanted = std::string ("wants ") + form + ", in numbers";

    std::vector<double> numbers (fields.size());
    if (fields.size() != (kind == Kind::tempoRamp ? 3u : 2u))
        return wanted;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (! readNumber (fields[i], numbers[i]))
            return wanted;

    // Filled in locally, so the caller's event stays untouched when a check below fails.
    TimelineEvent e;
    e.kind = kind;
    e.at = numbers[0];
    if (e.at < 0.0)
        return "AT must be 0 or more";

    if (kind == Kind::tempoRamp || kind == Kind::pause)
    {
        e.seconds = numbers[1];
        if (! (e.seconds > 0.0))
            return "SECONDS must be more than 0";
    }

    if (kind != Kind::pause)
        e.value = numbers.back();
    if ((kind == Kind::tempoChange || kind == Kind::tempoRamp) && ! isPitch (e.value))
        return "PERCENT must be from -99 to 100";
    if (kind == Kind::seek && e.value < 0.0)
        return "POSITION must be 0 or more";

    event = e;
    return {};
}

std::string parsePitch (const std::string& text, double& percent)
{
    double value = 0.0;
    if (! readNumber (text, value))
        return "wants a number";
    if (! isPitch (value))
        return "PERCENT must be from -99 to 100";
    percent = value;
    return {};
}
