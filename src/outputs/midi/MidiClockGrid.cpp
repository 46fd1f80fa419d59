/*
 * Turns a deck's beat clock into timed MIDI messages, one beat of 24 pulses at a time. Each render
 * first settles Stop and the note-off for switched-off output, then starts a grid if none runs,
 * then walks the pulses up to the end of the window. A beat's length is fixed at its first pulse,
 * and the state left between calls says which pulse comes next, so successive calls must pass
 * times that move forward.
 */
#include "MidiClockGrid.h"

#include <algorithm>
#include <cmath>

// Accepts about 0.06 s to 3 s; zero, infinity and NaN are refused, so length is never a useless
// divisor.
bool MidiClockGrid::usablePeriod (double period) noexcept
{
    return std::isfinite (period) && period >= minPeriod && period <= maxPeriod;
}

// Does not check for room: the caller must have left some. Negative data means no byte, so a clock
// pulse has size 1 and a note-on size 3.
void MidiClockGrid::put (Batch& batch, double time, uint8_t status, int data1, int data2)
{
    // never out of order, never in the past
    time = std::max (time, lastSent);
    lastSent = time;

    auto& message = batch.messages[batch.count++];
    message.time = time;
    message.bytes[0] = status;
    message.size = 1;

    if (data1 >= 0)
        message.bytes[message.size++] = (uint8_t) data1;
    if (data2 >= 0)
        message.bytes[message.size++] = (uint8_t) data2;
}

bool MidiClockGrid::startGrid (double now, const BeatClockState* clock, double shift)
{
    if (clock == nullptr || ! usablePeriod (clock->period))
        return false;

    int32_t number = 0;
    // The clock knows unshifted beats, so the search is shifted back and the result forward. With
    // now 10.000 and a shift of -0.010, it looks past 10.010 and the beat found is sent after
    // 10.000.
    const auto next = clock->nextBeatAfter (now - shift, number);

    if (number == 0)
        return false;

    running = true;
    beatStart = next + shift;
    length = clock->period;
    pulse = 0;
    beatNumber = number;
    fromClock = clock->predictsAt (now);
    return true;
}

void MidiClockGrid::decideNextBeat (double now, const BeatClockState* clock, double shift)
{
    const auto next = beatNumber != 0 ? beatNumber % 4 + 1 : 0;

    if (clock != nullptr && clock->predictsAt (now) && usablePeriod (clock->period))
    {
        // the clock's beat nearest to where its tempo puts the next one
        const auto thisBeat = beatStart - shift;
        int32_t number = 0;
        // Searching from half a beat on skips the current beat even if the clock has moved it
        // slightly. At a period of 0.5 with this beat at 10.00, a clock now 20 ms late gives
        // 10.52, and the beat lasts 0.52 s.
        const auto beat = clock->nextBeatAfter (thisBeat + 0.5 * clock->period, number);

        if (number != 0)
        {
            length = std::clamp (beat - thisBeat, (1.0 - maxStretch) * clock->period, (1.0 + maxStretch) * clock->period);
            nextNumber = number;
            nextFromClock = true;
            return;
        }
    }

    // at the clock's tempo while it knows one, else at the last: the phase is kept
    if (clock != nullptr && clock->playing && usablePeriod (clock->period))
        length = clock->period;

    nextNumber = next;
    nextFromClock = false;
}

void MidiClockGrid::renderInto (Batch& batch, double now, double until, int deck, const BeatClockState* clock,
                                const MidiClockSettings& settings, int maxMessages)
{
    batch.limit = std::clamp (maxMessages, Batch::perPulse, Batch::capacity);
    // Raising this to now makes put() lift a Start or a slightly late pulse to now at the
    // earliest.
    lastSent = std::max (lastSent, now);

    const auto playing = clock != nullptr && clock->playing;
    const auto channel = std::clamp (settings.channel, 1, 16) - 1;
    sendsClock = settings.clock;

    if (isStarted && (! settings.clock || deck != lastDeck || ! playing))
    {
        put (batch, now, stop);
        isStarted = false;
    }

    lastDeck = deck;

    if (! settings.any())
    {
        if (soundingNote >= 0)
        {
            put (batch, now, (uint8_t) (noteOff | soundingChannel), soundingNote, 0);
            soundingNote = -1;
        }

        running = false;
        return;
    }

    if (! running && ! startGrid (now, clock, settings.shiftSeconds))
        return;

    // Room for a whole pulse is asked for first, so a full batch stops between pulses and the next
    // call resumes there.
    while (batch.hasRoomForAPulse())
    {
        // Computed from the beat's start, so rounding does not add up: start 10.0, length 0.5 and
        // pulse 6 give 10.125.
        const auto time = beatStart + length * pulse / pulsesPerBeat;

        if (time >= until)
            break;

        if (time < now - lateLimit)
        {
            // overdue by far: from the clock again, or on at the last tempo from the next beat
            if (! startGrid (now, clock, settings.shiftSeconds))
            {
                // Skips whole beats: from 10.0 at 0.5 s with now 20.3, 21 beats lead to 20.5, and
                // beat 2 becomes beat 3.
                const auto beats = std::ceil ((now - beatStart) / length);
                beatStart += beats * length;
                beatNumber = beatNumber != 0 ? (int32_t) ((beatNumber - 1 + (int64_t) beats) % 4) + 1 : 0;
                pulse = 0;
                fromClock = false;
            }
            continue;
        }

        if (pulse == 0)
        {
            if (settings.clock && ! isStarted && playing && fromClock && beatNumber == 1 && clock->predictsAt (now))
            {
                // The lead is 1 ms at usual tempi; at a period of 0.06 s a third of a pulse is
                // shorter, about 0.83 ms.
                put (batch, time - std::min (startLead, length / pulsesPerBeat / 3.0), start);
                isStarted = true;
            }

            if (settings.clock)
                put (batch, time, clockPulse);

            // Still sounding here only if the grid jumped to a new beat before the note-off pulse.
            if (soundingNote >= 0)
            {
                // The note-on's own channel is used, as the setting may have changed since.
                put (batch, time, (uint8_t) (noteOff | soundingChannel), soundingNote, 0);
                soundingNote = -1;
            }

            if (settings.beatNotes && playing && beatNumber != 0)
            {
                soundingNote = std::clamp (beatNumber == 1 ? settings.downbeatNote : settings.beatNote, 0, 127);
                soundingChannel = channel;
                put (batch, time, (uint8_t) (noteOn | channel), soundingNote, noteVelocity);
            }

            // Safe for the pulse just sent, as pulse 0 does not depend on length; changing it
            // later would shift the pulses left in this beat.
            decideNextBeat (now, clock, settings.shiftSeconds);
        }
        else
        {
            if (settings.clock)
                put (batch, time, clockPulse);

            if (pulse == noteOffPulse && soundingNote >= 0)
            {
                put (batch, time, (uint8_t) (noteOff | soundingChannel), soundingNote, 0);
                soundingNote = -1;
            }
        }

        if (++pulse == pulsesPerBeat)
        {
            pulse = 0;
            beatStart += length;
            beatNumber = nextNumber;
            fromClock = nextFromClock;
        }
    }
}
