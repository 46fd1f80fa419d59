#pragma once

#include "beatclock/BeatClock.h"

#include <cstdint>
#include <limits>

/** What the MIDI outputs send, as the settings say it. */
struct MidiClockSettings
{
    bool clock = false;         // pulses, Start and Stop ("midiClock")
    bool beatNotes = false;     // a note on each beat ("midiBeatNotes")
    int channel = 10;           // 1..16
    int downbeatNote = 36;      // on beat 1
    int beatNote = 37;          // on beats 2-4
    double shiftSeconds = 0.0;  // "midiOffsetMs" less the output's own latency

    bool any() const noexcept { return clock || beatNotes; }
};

/** One MIDI message and the time (monotonic seconds) it is due. */
struct TimedMidiMessage
{
    double time = 0.0;
    uint8_t bytes[3] {};
    uint8_t size = 0;
};

/** MIDI clock and beat notes on the grid of the selected deck's beat clock.

    Each beat of the deck is 24 pulses, evenly spaced. At a beat's first pulse the length of
    the coming beat is decided: while the clock predicts, it ends on the clock's beat nearest
    where the current tempo puts it (plus the shift); otherwise it keeps the clock's period
    (or the last one), phase kept. So a phase or tempo correction is spread over one beat,
    pulses never run out of order, and every beat has exactly 24 of them; the pulses go on
    while the deck stands still, as receivers expect. Start goes out just before a downbeat's
    pulse once the playing deck's clock predicts; Stop when the deck stops, another deck is
    selected or the clock output is switched off.

    Plain class, no clock of its own, allocation-free: render() is called from a JACK process
    callback or a sender thread, with the selected deck's clock read just before. */
class MidiClockGrid
{
public:
    static constexpr int pulsesPerBeat = 24;
    static constexpr int noteOffPulse = pulsesPerBeat / 4; // a quarter of a beat after its note-on
    static constexpr uint8_t noteVelocity = 100;
    static constexpr double startLead = 0.001;  // Start this long before its pulse (a third of a pulse at most)
    static constexpr double maxStretch = 0.5;   // a corrected beat is at most this share longer or shorter
    static constexpr double minPeriod = 60.0 / 999.0; // the tempi a clock carries (Link's range)
    static constexpr double maxPeriod = 60.0 / 20.0;
    static constexpr double lateLimit = 0.5;    // pulses this far overdue (a suspended machine) are not sent

    enum : uint8_t
    {
        clockPulse = 0xf8,
        start = 0xfa,
        stop = 0xfc,
        noteOn = 0x90,
        noteOff = 0x80,
    };

    /** Hands every message due before `until` to `emit (const TimedMidiMessage&)`, in time
        order and never before `now`. `deck` is the selected deck (0: none) and `clock` its
        clock as read at `now` (null with none). At most `maxMessages` go out in one call;
        the rest follow in the next (at least 4, at most 64). */
    template <typename Emit>
    void render (double now, double until, int deck, const BeatClockState* clock, const MidiClockSettings& settings,
                 Emit&& emit, int maxMessages = 64)
    {
        Batch batch;
        renderInto (batch, now, until, deck, clock, settings, maxMessages);

        for (int i = 0; i < batch.count; ++i)
            emit (batch.messages[i]);
    }

    /** Pulses are being sent (the clock output is on and has a tempo). */
    bool clockRunning() const noexcept { return running && sendsClock; }

    /** Start was sent and no Stop since. */
    bool started() const noexcept { return isStarted; }

    /** The next pulse's time on the grid, which a render up to it would give (Start goes up
        to `startLead` before it); infinity while the grid stands. */
    double nextPulseAt() const noexcept
    {
        return running ? beatStart + length * pulse / pulsesPerBeat : std::numeric_limits<double>::infinity();
    }

private:
    struct Batch
    {
        static constexpr int capacity = 64;
        TimedMidiMessage messages[capacity];
        static constexpr int perPulse = 4; // Start, the pulse, a note-off and a note-on
        int count = 0;
        int limit = capacity;

        bool hasRoomForAPulse() const noexcept { return count + perPulse <= limit; }
    };

    void renderInto (Batch& batch, double now, double until, int deck, const BeatClockState* clock,
                     const MidiClockSettings& settings, int maxMessages);
    bool startGrid (double now, const BeatClockState* clock, double shift);
    void decideNextBeat (double now, const BeatClockState* clock, double shift);
    void put (Batch& batch, double time, uint8_t status, int data1 = -1, int data2 = -1);
    static bool usablePeriod (double period) noexcept;

    bool running = false;
    bool sendsClock = false;
    double beatStart = 0.0; // time of the current beat's first pulse
    double length = 0.0;    // from it to the next beat's first pulse
    int pulse = 0;          // the next pulse to send, 0..23 of the current beat
    int32_t beatNumber = 0; // the current beat's number, 1..4 (0: unknown)
    bool fromClock = false; // the current beat was placed by a predicting clock
    int32_t nextNumber = 0; // the same for the next beat, decided at the current one's first pulse
    bool nextFromClock = false;

    bool isStarted = false;
    int lastDeck = 0;
    double lastSent = -1.0e300;

    int soundingNote = -1;  // a note-on whose note-off is due at noteOffPulse
    int soundingChannel = 0;
};
