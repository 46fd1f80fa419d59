#include "platform/MonotonicClock.h"
#include "feed/BeatTracker.h"
#include "outputs/midi/DeviceMidiOutput.h"
#include "feed/BeatTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr double bpm = 120.0;
constexpr double trackSeconds = 300.0;

/** A deck playing at 120 BPM from `start`, its beats on whole half seconds from there, sent
    at 30 Hz: the observation at time `t`. */
DeckObservation observationAt (double start, double t)
{
    DeckObservation o;
    o.time = t;
    const auto played = t - start;
    o.normalizedPosition = played / trackSeconds;
    o.position = played;
    o.length = trackSeconds;
    o.bpm = bpm;
    o.beat = (int32_t) std::fmod (std::floor (played * bpm / 60.0), 4.0) + 1;
    return o;
}

struct Received
{
    double time;
    std::vector<uint8_t> bytes;
};
} // namespace

// The receiver thread feeds the beat clock while the sender thread reads it and sends, the
// settings and the device change under it: everything arrives in order, the pulses at the
// clock's tempo, Start before a downbeat, and nothing goes to a device once it is let go.
// (Run under ThreadSanitizer too.)
TEST (DeviceMidiOutput, SendsTheClockFromAnotherThreadAndLetsADeviceGo)
{
    auto tracker = std::make_shared<BeatTracker>();
    auto feed = std::make_shared<MidiFeed> (std::shared_ptr<DeckFeed> (tracker, &tracker->deckFeed()));
    MidiClockSettings settings;
    settings.clock = true;
    settings.beatNotes = true;
    feed->setSettings (settings);
    tracker->deckFeed().setSelectedDeck (1);

    // ten seconds of the deck's past at once, so the clock has locked by now
    const auto start = monotonicSeconds() - 10.0;
    double t = start;
    for (; t < start + 10.0; t += 1.0 / 30.0)
        tracker->observe (1, observationAt (start, t));

    // the thread below takes the receiver's part over, as a receiver started again does
    tracker->releaseReceiverThread();
    std::atomic<bool> done { false };
    std::thread receiver ([&] {
        auto next = t;
        while (! done.load())
        {
            std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::duration<double> (next - monotonicSeconds()));
            tracker->observe (1, observationAt (start, next));
            next += 1.0 / 30.0;
        }
    });

    std::mutex mutex;
    std::vector<Received> first, second;
    const auto into = [&] (std::vector<Received>& list) {
        return [&] (const uint8_t* bytes, int size) {
            const std::lock_guard<std::mutex> lock (mutex);
            list.push_back ({ monotonicSeconds(), std::vector<uint8_t> (bytes, bytes + size) });
        };
    };

    {
        DeviceMidiOutput output (feed);
        output.setOutput (into (first));
        std::this_thread::sleep_for (std::chrono::milliseconds (2500));
        EXPECT_TRUE (output.clockRunning());

        // another device; the first hears nothing more
        output.setOutput (into (second));
        std::size_t firstCount = 0;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            firstCount = first.size();
        }
        settings.channel = 2;
        feed->setSettings (settings);
        std::this_thread::sleep_for (std::chrono::milliseconds (1000));
        const std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (first.size(), firstCount);
    }

    done = true;
    receiver.join();

    for (const auto* list : { &first, &second })
        for (std::size_t i = 1; i < list->size(); ++i)
            ASSERT_GE ((*list)[i].time, (*list)[i - 1].time);

    // the pulses at the clock's tempo: 48 a second at 120 BPM (loose: a loaded machine)
    std::vector<double> pulses;
    int starts = 0, beforeStart = 0, notesOnChannel2 = 0;
    for (const auto& r : first)
    {
        if (r.bytes[0] == MidiClockGrid::clockPulse)
        {
            pulses.push_back (r.time);
            beforeStart += starts == 0 ? 1 : 0;
        }
        starts += r.bytes[0] == MidiClockGrid::start ? 1 : 0;
    }
    for (const auto& r : second)
        notesOnChannel2 += r.bytes[0] == (MidiClockGrid::noteOn | 1) ? 1 : 0;

    ASSERT_GT (pulses.size(), 60u);
    EXPECT_NEAR ((pulses.back() - pulses.front()) / (double) (pulses.size() - 1), 60.0 / bpm / 24.0, 0.002);
    EXPECT_EQ (starts, 1);
    EXPECT_EQ (beforeStart % 24, 0) << "Start came elsewhere than before a beat's pulse";
    EXPECT_GE (notesOnChannel2, 1);
}

// With nothing to send (no clock to run on, or the output switched off) the sender has no
// deadline at all: only the news wakes it, the receiver's publication or new settings. One
// that missed either would stay silent.
TEST (DeviceMidiOutput, ASenderWithNothingToSendWakesForTheClocksNewsAndForNewSettings)
{
    auto tracker = std::make_shared<BeatTracker>();
    auto feed = std::make_shared<MidiFeed> (std::shared_ptr<DeckFeed> (tracker, &tracker->deckFeed()));
    MidiClockSettings on;
    on.clock = true;
    tracker->deckFeed().setSelectedDeck (1);

    std::mutex mutex;
    std::condition_variable arrived;
    int pulses = 0;
    const auto count = [&] (const uint8_t* bytes, int) {
        const std::lock_guard<std::mutex> lock (mutex);
        pulses += bytes[0] == MidiClockGrid::clockPulse ? 1 : 0;
        arrived.notify_all();
    };
    const auto pulsesWithin = [&] (double seconds) {
        std::unique_lock<std::mutex> lock (mutex);
        return arrived.wait_for (lock, std::chrono::duration<double> (seconds), [&] { return pulses > 0; });
    };

    {
        feed->setSettings (on);
        DeviceMidiOutput output (feed);
        output.setOutput (count);
        EXPECT_FALSE (pulsesWithin (0.2)) << "no clock, no tempo, no pulse";

        // the deck's last ten seconds at once, as the receiver publishes them
        const auto start = monotonicSeconds() - 10.0;
        for (auto t = start; t < start + 10.0; t += 1.0 / 30.0)
            tracker->observe (1, observationAt (start, t));

        EXPECT_TRUE (pulsesWithin (5.0));
    }

    pulses = 0;
    feed->setSettings ({});
    DeviceMidiOutput output (feed);
    output.setOutput (count);
    EXPECT_FALSE (pulsesWithin (0.2)) << "switched off";
    feed->setSettings (on);
    EXPECT_TRUE (pulsesWithin (5.0));
}
