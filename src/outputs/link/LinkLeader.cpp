/*
 * Reduces a deck's beat clock to an anchor (one beat with its time, tempo and number), then
 * compares it with a reading of the Link session and returns what should be written. step()
 * remembers the last compared beat and epoch, so repeated calls within one beat ask for nothing
 * more.
 */
#include "LinkLeader.h"

#include <cmath>

std::optional<LinkLeader::Anchor> LinkLeader::anchorFor (const BeatClockState& clock, double now, double linkMinusMonotonic) noexcept
{
    if (! clock.predictsAt (now) || ! std::isfinite (linkMinusMonotonic))
        return std::nullopt;

    const auto tempo = 60.0 / clock.period;

    // Written as a negated range so that a NaN tempo is refused too.
    if (! (tempo >= minTempo && tempo <= maxTempo))
        return std::nullopt;

    int32_t next = 0;
    const auto nextTime = clock.nextBeatAfter (now, next);

    if (next == 0)
        return std::nullopt;

    Anchor anchor;
    // One period back from the coming beat: at 120 BPM a next beat at 10.5 s puts the anchor at
    // 10.0 s.
    anchor.deckTime = nextTime - clock.period;
    anchor.time = anchor.deckTime + linkMinusMonotonic;
    anchor.tempo = tempo;
    anchor.beatNumber = next == 1 ? 4 : next - 1;
    anchor.epoch = clock.epoch;
    return anchor;
}

double LinkLeader::barAlignedBeat (double beat, int32_t beatNumber) noexcept
{
    const auto place = (double) (beatNumber - 1);
    // For session beat 6.2 and deck beat 2, place is 1 and 5.2 / 4 rounds to 1, giving 5, the
    // second beat of its bar.
    return place + quantum * std::round ((beat - place) / quantum);
}

LinkChange LinkLeader::step (const BeatClockState* clock, const std::optional<Anchor>& anchor, const LinkSessionView& session)
{
    LinkChange change;

    if (clock == nullptr)
        return change;

    if (! anchor)
    {
        // only a stop is passed on; an unlocked clock (a tempo change under way) leaves the session be
        if (ledPlaying && ! clock->playing)
        {
            ledPlaying = false;
            compared = false;

            if (session.playing)
            {
                change.setPlaying = true;
                change.playing = false;
            }
        }

        return change;
    }

    const auto period = 60.0 / anchor->tempo;
    // Refinements shift the same beat's time slightly, so only a move of over half a period (0.25
    // s at 120 BPM) counts as another beat.
    const auto newBeat = ! compared || anchor->epoch != lastEpoch || std::abs (anchor->deckTime - lastDeckTime) > 0.5 * period;

    if (! newBeat)
        return change;

    compared = true;
    lastEpoch = anchor->epoch;
    lastDeckTime = anchor->deckTime;

    const auto aligned = std::isfinite (session.beat) ? barAlignedBeat (session.beat, anchor->beatNumber) : (double) (anchor->beatNumber - 1);
    const auto phaseOff = std::abs (session.beat - aligned) * period;
    const auto tempoOff = std::abs (session.tempo - anchor->tempo);

    // The negated comparisons also lead when the session's beat or tempo is NaN.
    if (! (phaseOff <= phaseTolerance) || ! (tempoOff <= tempoTolerance))
    {
        change.lead = true;
        change.tempo = anchor->tempo;
        change.beat = aligned;
        change.time = anchor->time;
    }

    if (! session.playing)
    {
        change.setPlaying = true;
        change.playing = true;
    }

    ledPlaying = true;
    return change;
}

void LinkLeader::reset() noexcept
{
    compared = false;
    ledPlaying = false;
}
