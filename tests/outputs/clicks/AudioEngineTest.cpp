#include "outputs/clicks/AudioEngine.h"
#include "feed/BeatTracker.h"
#include "platform/MonotonicClock.h"
#include "support/FakeAudioDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
juce::AudioBuffer<float> constantClick (float value, int frames)
{
    juce::AudioBuffer<float> b (1, frames);
    for (int i = 0; i < frames; ++i)
        b.setSample (0, i, value);
    return b;
}

/** One device callback as the source player makes it, into a buffer that still holds the
    previous block's data. */
std::vector<float> callback (AudioEngine& engine, int frames)
{
    juce::AudioBuffer<float> out (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            out.setSample (c, i, 7.0f);

    engine.getNextAudioBlock (juce::AudioSourceChannelInfo (out));
    return { out.getReadPointer (1), out.getReadPointer (1) + frames };
}

DeckObservation beatAt (int beat, double time)
{
    DeckObservation o;
    o.time = time;
    o.beat = beat;
    return o;
}
} // namespace

// The engine is what the device calls: each block starts from silence; the selected deck's
// beat changes reach the metronome from the tracker, others do not; selecting a deck whose
// beat differs from the last one played clicks at once. (In the first callbacks the engine
// has no timeline yet, so clicks start with their block: the placement to the frame is the
// scheduler's, tested apart.)
TEST (AudioEngine, TheSelectedDecksBeatChangesClick)
{
    auto tracker = std::make_shared<BeatTracker>();
    AudioEngine engine (constantClick (0.25f, 10), constantClick (0.5f, 10), tracker);
    engine.prepareToPlay (8, 48000.0);

    struct Step
    {
        const char* what;
        int select;     // 0: leave as is
        int deck, beat; // a record the receiver sees before the block (deck 0: none)
        float gain;
        float first, last;
    };

    const Step steps[] = {
        { "deck 1 on beat 1, nothing selected: silence, the stale data cleared", 0, 1, 1, 1.0f, 0.0f, 0.0f },
        { "selecting deck 1 plays its beat 1 at once", 1, 0, 0, 1.0f, 0.5f, 0.5f },
        { "the downbeat's last 2 frames", 0, 0, 0, 1.0f, 0.5f, 0.0f },
        { "deck 2 changes: not selected", 0, 2, 3, 1.0f, 0.0f, 0.0f },
        { "deck 1 to beat 2, at gain 2", 0, 1, 2, 2.0f, 0.5f, 0.5f },
        { "the same beat again is no change", 0, 1, 2, 2.0f, 0.5f, 0.0f },
        { "selecting deck 2, on beat 3: a click at once", 2, 0, 0, 1.0f, 0.25f, 0.25f },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        if (s.select != 0)
            tracker->deckFeed().setSelectedDeck (s.select);
        if (s.deck != 0)
            tracker->observe (s.deck, beatAt (s.beat, monotonicSeconds()));

        engine.setGain (s.gain);
        const auto block = callback (engine, 8);
        EXPECT_EQ (block.front(), s.first);
        EXPECT_EQ (block.back(), s.last);
    }
}

TEST (AudioEngine, OpensAndClosesWhateverOutputThereIs)
{
    AudioEngine engine (constantClick (0.25f, 10), constantClick (0.5f, 10));

    // With or without a sound server: the default device where the state is null or names
    // no device, closed twice without harm.
    const auto foreign = juce::parseXML ("<DEVICESETUP deviceType=\"none\" audioOutputDeviceName=\"none\"/>");

    for (const juce::XmlElement* state : std::vector<const juce::XmlElement*> { nullptr, foreign.get() })
    {
        engine.open (state);
        engine.close();
        engine.close();
        EXPECT_EQ (engine.getDeviceManager().getCurrentAudioDevice(), nullptr);
    }
}

// A device that takes long to close (JUCE 7's ALSA device waits for its thread): the close
// goes on in the background, and the engine's owner may let the engine go meanwhile.
TEST (AudioEngine, ADeviceStillClosingOutlivesTheEngine)
{
    auto gate = std::make_shared<CloseGate>();
    auto engine = std::make_unique<AudioEngine> (constantClick (0.25f, 10), constantClick (0.5f, 10));
    engine->getDeviceManager().addAudioDeviceType (std::make_unique<FakeAudioDeviceType> (gate));
    const auto fake = juce::parseXML ("<DEVICESETUP deviceType=\"Fake\" audioOutputDeviceName=\"Fake Output\"/>");
    engine->open (fake.get());
    ASSERT_NE (engine->getDeviceManager().getCurrentAudioDevice(), nullptr);
    ASSERT_EQ (engine->getDeviceManager().getCurrentAudioDevice()->getName(), "Fake Output");

    gate->held = true;
    EXPECT_FALSE (engine->closeWithin (std::chrono::milliseconds (20)));
    engine.reset();

    gate->held = false;
    const auto start = monotonicSeconds();
    while (gate->closes.load() == 0 && monotonicSeconds() - start < 10.0)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (gate->closes.load(), 1);
}
