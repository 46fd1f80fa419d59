/*
 * Feeds a Metronome samples whose values name their own source, then compares what it renders
 * frame by frame with a computed expectation. Small helpers build a sample, render one block after
 * handing over a beat, and build the block that should come out. Tables list blocks that run in
 * order on one Metronome, because a click's playing position carries over from block to block. The
 * last tests go through WAV files on disk, where loading, failure to load and the device's rate
 * matter too.
 */
#include "outputs/clicks/Metronome.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Clicks with values that say where they come from: the downbeat's frame i holds
// 1000 + i, the beat's 2000 + i, so every output frame names its sample and frame.
constexpr int clickFrames = 100;

// Only channel 0 holds the ramp; any further channel is a constant -1, so output that took or
// mixed in the right channel would not match.
juce::AudioBuffer<float> click (float base, int frames = clickFrames, int channels = 1)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, c == 0 ? base + (float) i : -1.0f);
    return b;
}

/** What one output frame holds: 0 for silence, else the sample's base + frame. */
std::vector<float> render (Metronome& m, int beat, int frames, int channels = 2)
{
    juce::AudioBuffer<float> out (channels, frames);
    // A new JUCE buffer of this kind holds undefined values, so frames the renderer leaves alone
    // would otherwise not read as silence.
    out.clear();
    // The mask shows what a wider number turns into: 257 arrives as 1, 261 as 5 and -1 as 255.
    m.setBeat ((uint8_t) (beat & 0xff));
    m.renderNextBlock (out);

    // Once every other channel is known to equal channel 0, returning channel 0 alone speaks for
    // the whole block.
    for (int c = 1; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ (out.getSample (c, i), out.getSample (0, i)) << "channel " << c << " frame " << i;

    return std::vector<float> (out.getReadPointer (0), out.getReadPointer (0) + frames);
}

/** The frames a block should hold: `from` consecutive values starting at `first`, then
    silence (first 0: silence throughout). */
std::vector<float> expected (int frames, float first, int count)
{
    std::vector<float> v ((std::size_t) frames, 0.0f);
    // Frames past `count` keep their zeros: expected (64, 2064, 36) is 2064 to 2099, then 28
    // frames of silence.
    for (int i = 0; i < count && i < frames; ++i)
        v[(std::size_t) i] = first == 0.0f ? 0.0f : first + (float) i;
    return v;
}

struct Block
{
    int beat; // handed to setBeat as its low 8 bits
    int frames;
    float first; // expected value of frame 0 (0: silence)
    int count;   // frames of click in the block
};

struct Sequence
{
    const char* what;
    // Played in order on one Metronome, so a block's `first` depends on the ones before it: 64
    // frames from 2000 leave 36 from 2064 for the next.
    std::vector<Block> blocks;
    float gain = 1.0f;
};
} // namespace

TEST (Metronome, PlaysTheRightClickOnEachBeatChange)
{
    const Sequence sequences[] = {
        { "1, 2, 3, 4, 1: downbeat, beat, beat, beat, downbeat",
          { { 1, 128, 1000, 100 }, { 2, 128, 2000, 100 }, { 3, 128, 2000, 100 }, { 4, 128, 2000, 100 }, { 1, 128, 1000, 100 } } },
        { "a repeated beat clicks once",
          { { 2, 64, 2000, 64 }, { 2, 64, 2064, 36 }, { 2, 64, 0, 0 }, { 2, 64, 0, 0 } } },
        { "2 -> 3 restarts mid-click",
          { { 2, 40, 2000, 40 }, { 3, 40, 2000, 40 }, { 3, 40, 2040, 40 }, { 3, 40, 2080, 20 } } },
        { "a click shorter than a block, then silence",
          { { 1, 512, 1000, 100 }, { 1, 512, 0, 0 } } },
        { "a block larger than any prepared size",
          { { 4, 8192, 2000, 100 } } },
        { "257 is beat 1; 0, 5 and -1 are ignored",
          { { 257, 50, 1000, 50 }, { 0, 50, 1050, 50 }, { 5, 50, 0, 0 }, { -1, 50, 0, 0 }, { 2, 50, 2000, 50 }, { 261, 50, 2050, 50 } } },
        { "nothing before the first beat 1 to 4",
          { { 0, 64, 0, 0 }, { 5, 64, 0, 0 }, { 3, 64, 2000, 64 } } },
        { "a one-frame block", { { 1, 1, 1000, 1 }, { 1, 1, 1001, 1 }, { 2, 1, 2000, 1 } } },
    };

    for (const auto& s : sequences)
    {
        SCOPED_TRACE (s.what);
        // The beat sample is the first argument and the downbeat the second; swapped, every
        // expected value would be off by 1000.
        Metronome m (click (2000), click (1000));
        ASSERT_TRUE (m.isReady());
        // The blocks run from 1 to 8192 frames, so the size given here must not act as a limit on
        // what is rendered.
        m.prepare (128, 48000.0);

        for (std::size_t b = 0; b < s.blocks.size(); ++b)
        {
            const auto& block = s.blocks[b];
            EXPECT_EQ (render (m, block.beat, block.frames), expected (block.frames, block.first, block.count)) << "block " << b;
        }
    }
}

TEST (Metronome, GainScalesTheClickWithoutLimits)
{
    struct Case
    {
        float gain;
        float factor;
    };
    // These factors scale the ramp without rounding (1099 * 0.5 = 549.5), so exact comparison
    // works; a gain of 2 reaches 2198, which any clamp would cut.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 2.0f, 2.0f }, Case { -1.0f, -1.0f }, Case { 0.5f, 0.5f } })
    {
        SCOPED_TRACE (testing::Message() << "gain " << c.gain);
        Metronome m (click (2000), click (1000));
        m.setGain (c.gain);
        const auto out = render (m, 1, 128);
        for (int i = 0; i < 128; ++i)
            EXPECT_EQ (out[(std::size_t) i], i < 100 ? (1000.0f + (float) i) * c.factor : 0.0f) << "frame " << i;
    }
}

TEST (Metronome, StereoFilesPlayTheirLeftChannelOnEveryOutput)
{
    Metronome m (click (2000, 100, 2), click (1000, 100, 2));
    EXPECT_EQ (render (m, 1, 100, 2), expected (100, 1000, 100));
    // The change from beat 1 to beat 2 starts a new click, so one Metronome serves both channel
    // counts.
    EXPECT_EQ (render (m, 2, 100, 6), expected (100, 2000, 100));
}

TEST (Metronome, OneMissingSampleSilencesBoth)
{
    const juce::AudioBuffer<float> none;

    for (const auto* which : { "beat", "downbeat" })
    {
        SCOPED_TRACE (testing::Message() << "only the " << which << " sample");
        Metronome m (juce::String (which) == "beat" ? click (2000) : none,
                     juce::String (which) == "downbeat" ? click (1000) : none);
        EXPECT_FALSE (m.isReady());
        // Covers the beats that would use the sample present as well as those that would use the
        // missing one.
        for (const int beat : { 1, 2, 3, 4, 1 })
            EXPECT_EQ (render (m, beat, 128), expected (128, 0, 0));
    }
}

TEST (Metronome, LoadsWavFilesAndToleratesBrokenOnes)
{
    TempHome home;
    const auto folder = home.home().getChildFile ("clicks");
    ASSERT_TRUE (folder.createDirectory());

    // The writer is destroyed when the lambda returns, which finishes the file before a Metronome
    // opens it. The ramps climb far past 1.0, to 299.25 for the beat, which an integer format
    // would clip.
    const auto writeWav = [&] (const juce::String& name, const juce::AudioBuffer<float>& data) {
        const auto file = folder.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), 48000.0, (unsigned) data.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples()));
    };

    // 32-bit float WAV keeps the values exact
    writeWav ("beat.wav", click (0.25f, 300, 2));
    writeWav ("downbeat.wav", click (0.5f, 200));
    folder.getChildFile ("garbage.wav").replaceWithText ("RIFF but not really");
    folder.getChildFile ("folder.wav").createDirectory();

    {
        Metronome m (folder.getChildFile ("beat.wav"), folder.getChildFile ("downbeat.wav"));
        ASSERT_TRUE (m.isReady());
        const auto out = render (m, 2, 512);
        // The beat file has 300 frames and the downbeat 200, so sound at 299 and silence at 300
        // also show which file played.
        EXPECT_EQ (out[0], 0.25f);
        EXPECT_EQ (out[299], 0.25f + 299.0f);
        EXPECT_EQ (out[300], 0.0f);
    }

    for (const auto* broken : { "missing.wav", "garbage.wav", "folder.wav" })
    {
        SCOPED_TRACE (broken);
        Metronome m (folder.getChildFile ("beat.wav"), folder.getChildFile (broken));
        EXPECT_FALSE (m.isReady());
        // Beat 2 would need only the intact beat file, yet it has to stay silent.
        EXPECT_EQ (render (m, 2, 64), expected (64, 0, 0));
    }
}

TEST (Metronome, ShippedClicksLoadFromBesideTheExecutable)
{
    // the build copies the samples beside every program in its output folder
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    if (! folder.getChildFile ("Resources/audio/beat.wav").existsAsFile())
        GTEST_SKIP() << "the app was not built, so its samples are not installed in " << folder.getFullPathName();

    Metronome m;
    EXPECT_TRUE (m.isReady());
    const auto out = render (m, 1, 4096);
    EXPECT_GT (*std::max_element (out.begin(), out.end()), 0.5f);
}

// Click files keep their pitch and length on a device of another rate: a 0.1 s, 1 kHz tone
// recorded at 44.1 kHz lasts 0.1 s with 100 periods at 44.1, 48 and 96 kHz.
TEST (Metronome, FileSamplesPlayAtTheirOwnPitchOnAnyDevice)
{
    TempHome home;
    const auto file = home.home().getChildFile ("tone.wav");
    {
        juce::AudioBuffer<float> tone (1, 4410);
        // The 0.3 phase starts the tone at about 0.15 instead of zero, so its first frame is
        // audible and is not itself an upward crossing.
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0 + 0.3));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 44100.0, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
    }

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Metronome m (file, file);
        m.prepare (512, rate);
        // The cast applies before the division: 48000 gives 9600 frames, 0.2 s, twice the tone's
        // length, so a tone that runs long would show.
        const auto out = render (m, 1, (int) rate / 5);

        int last = -1, rising = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            if (std::abs (out[i]) > 1e-3f)
                last = (int) i;
            if (i > 0 && out[i - 1] < 0.0f && out[i] >= 0.0f)
                ++rising;
        }

        // Played frame for frame, the file would end after 4410 frames at every rate; at 48 kHz it
        // has to fill about 4800. The crossing count below then confirms that the pitch held.
        EXPECT_NEAR (last + 1, rate / 10.0, 3.0);
        EXPECT_NEAR (rising, 100, 1);
    }
}
