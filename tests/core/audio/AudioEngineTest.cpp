#include "audio/AudioEngine.h"

#include <gtest/gtest.h>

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
} // namespace

// The engine is what the device calls: each block starts from silence, and the beat number
// handed over from the message thread reaches the metronome with its gain.
TEST (AudioEngine, EachBlockIsSilenceOrTheClickOfTheBeatHandedOver)
{
    AudioEngine engine (constantClick (0.25f, 10), constantClick (0.5f, 10));
    engine.prepareToPlay (8, 48000.0);

    struct Step
    {
        int beat;
        float gain;
        float first;
        float last;
    };
    const Step steps[] = {
        { 0, 1.0f, 0.0f, 0.0f },   // no beat yet: silence, the stale data cleared
        { 1, 1.0f, 0.5f, 0.5f },   // downbeat
        { 1, 1.0f, 0.5f, 0.0f },   // its last 2 frames, then silence
        { 258, 2.0f, 0.5f, 0.5f }, // low 8 bits: beat 2, at gain 2
        { 258, 2.0f, 0.5f, 0.0f },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.beat);
        engine.setBeat (s.beat);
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
