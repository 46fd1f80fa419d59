/*
 * Loads two click samples, converts them to the device's rate and mixes the sounding one into
 * audio blocks. Each sample is kept both as loaded and as played; prepare() rebuilds the played
 * copy from the loaded one, so repeated device starts do not stack conversions. A click begins
 * either through setBeat(), whose number renderNextBlock() acts on at the next block, or through
 * start() followed by render() at a chosen frame. Both ways share playedBeat and readPosition, so
 * one click sounds at a time. prepare() replaces the buffers that render() reads, so the two must
 * not overlap.
 */
#include "Metronome.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::File resourcesFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("Resources/audio");
}

juce::AudioBuffer<float> firstChannelOf (const juce::AudioBuffer<float>& source)
{
    // An empty result has no frames, which the constructor turns into ready = false.
    if (source.getNumChannels() < 1 || source.getNumSamples() < 1)
        return {};

    juce::AudioBuffer<float> mono (1, source.getNumSamples());
    mono.copyFrom (0, 0, source, 0, 0, source.getNumSamples());
    return mono;
}
} // namespace

Metronome::Metronome()
    : Metronome (resourcesFolder().getChildFile ("beat.wav"), resourcesFolder().getChildFile ("downbeat.wav"))
{
}

Metronome::Metronome (const juce::File& beatFile, const juce::File& downbeatFile)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    beatSample = loadFirstChannel (formats, beatFile);
    downbeatSample = loadFirstChannel (formats, downbeatFile);
    ready = beatSample.playing.getNumSamples() > 0 && downbeatSample.playing.getNumSamples() > 0;
}

Metronome::Metronome (const juce::AudioBuffer<float>& beat, const juce::AudioBuffer<float>& downbeat)
{
    downbeatSample.original = firstChannelOf (downbeat);
    downbeatSample.playing = downbeatSample.original;
    beatSample.original = firstChannelOf (beat);
    beatSample.playing = beatSample.original;
    ready = beatSample.playing.getNumSamples() > 0 && downbeatSample.playing.getNumSamples() > 0;
}

Metronome::~Metronome() = default;

Metronome::Sample Metronome::loadFirstChannel (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples < 1)
        return {};

    const auto limit = (juce::int64) (maxSampleSeconds * std::max (reader->sampleRate, 1.0));
    // The minimum is taken in 64 bits before the cast, so a very long file cannot overflow the
    // int: at 44100 Hz the cap is 1323000 frames.
    const auto frames = (int) std::min (reader->lengthInSamples, std::max<juce::int64> (limit, 1));
    Sample sample;
    sample.original.setSize (1, frames);

    // The two flags ask for the left channel and not the right, matching the one-channel buffer.
    if (! reader->read (&sample.original, 0, frames, 0, true, false))
        return {};

    sample.rate = reader->sampleRate > 0.0 ? reader->sampleRate : 0.0;
    sample.playing = sample.original;
    return sample;
}

void Metronome::resample (Sample& sample, double deviceRate)
{
    const auto frames = sample.original.getNumSamples();

    if (sample.rate <= 0.0 || deviceRate <= 0.0 || frames == 0 || sample.rate == deviceRate)
    {
        sample.playing = sample.original;
        return;
    }

    // Played at the device's rate unconverted, a 44.1 kHz click on a 48 kHz device sounds
    // 9 % high and short.
    const auto ratio = sample.rate / deviceRate;
    // The ratio is input frames per output frame. 1000 frames at 44100 Hz for a 48000 Hz device
    // give 0.91875 and 1088.4, rounded up to 1089 so the tail is not cut.
    const auto outFrames = (int) std::ceil ((double) frames / ratio);

    // the interpolator looks a few frames ahead: silence past the end
    std::vector<float> padded ((std::size_t) frames + 64, 0.0f);
    std::copy (sample.original.getReadPointer (0), sample.original.getReadPointer (0) + frames, padded.begin());

    sample.playing.setSize (1, outFrames);
    juce::LagrangeInterpolator interpolator;
    interpolator.process (ratio, padded.data(), sample.playing.getWritePointer (0), outFrames);
}

void Metronome::prepare (int, double sampleRate)
{
    audioThread.release(); // a device started again calls back on a thread of its own
    resample (beatSample, sampleRate);
    resample (downbeatSample, sampleRate);
    readPosition = 0;
    ready = beatSample.playing.getNumSamples() > 0 && downbeatSample.playing.getNumSamples() > 0;
}

void Metronome::setBeat (uint8_t beat)
{
    audioThread.check();

    if (beat >= 1 && beat <= 4)
        requestedBeat = beat;
}

void Metronome::setGain (float newGain)
{
    gain.store (newGain);
}

const juce::AudioBuffer<float>* Metronome::sampleFor (uint8_t beat) const noexcept
{
    if (beat == 1)
        return &downbeatSample.playing;

    if (beat >= 2 && beat <= 4)
        return &beatSample.playing;

    // Before the first start playedBeat is 0 and lands here, which render() takes as silence.
    return nullptr;
}

void Metronome::start (uint8_t beat)
{
    audioThread.check();

    if (beat < 1 || beat > 4)
        return;

    // Both numbers are set, or the next renderNextBlock() would see a difference and start another
    // click over this one.
    requestedBeat = beat;
    playedBeat = beat;
    readPosition = 0;
}

void Metronome::render (juce::AudioBuffer<float>& buffer, int startFrame, int numFrames)
{
    audioThread.check();

    if (! ready)
        return;

    const auto* sample = sampleFor (playedBeat);

    if (sample == nullptr)
        return;

    // With 1000 frames in the sample, 896 played and a block of 512, only 104 are added. After
    // that the count stays 0 until start() rewinds.
    const auto count = std::min (numFrames, sample->getNumSamples() - readPosition);

    if (count <= 0)
        return;

    // Read once, so a gain changed on another thread meanwhile cannot differ between channels of
    // this call.
    const auto g = gain.load();

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.addFrom (channel, startFrame, *sample, 0, readPosition, count, g);

    // Advanced only after the loop, since every channel gets the same frames of the mono sample.
    readPosition += count;
}

// Only a changed number starts a click here; a repeat of the same beat needs start().
void Metronome::renderNextBlock (juce::AudioBuffer<float>& buffer)
{
    audioThread.check();
    // a new beat number restarts its sample, cutting off whatever was sounding
    if (requestedBeat != playedBeat)
        start (requestedBeat);

    render (buffer, 0, buffer.getNumSamples());
}
