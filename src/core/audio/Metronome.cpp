/*
 * Holds two mono click samples in memory and copies the one for the current beat into each audio
 * block. The requested beat picks the sample, the played beat tells whether it has to restart, and
 * the read position carries a click across blocks. If either sample is empty, nothing is rendered
 * at all.
 */
#include "Metronome.h"

#include <algorithm>

namespace
{
juce::File resourcesFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("Resources/audio");
}

juce::AudioBuffer<float> firstChannelOf (const juce::AudioBuffer<float>& source)
{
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
    ready = beatSample.getNumSamples() > 0 && downbeatSample.getNumSamples() > 0;
}

Metronome::Metronome (const juce::AudioBuffer<float>& beat, const juce::AudioBuffer<float>& downbeat)
    : downbeatSample (firstChannelOf (downbeat)),
      beatSample (firstChannelOf (beat))
{
    ready = beatSample.getNumSamples() > 0 && downbeatSample.getNumSamples() > 0;
}

Metronome::~Metronome() = default;

juce::AudioBuffer<float> Metronome::loadFirstChannel (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples < 1)
        return {};

    // At 44,100 Hz the limit is 1,323,000 frames, which also keeps the narrowing to int below in
    // range for ordinary rates.
    const auto limit = (juce::int64) (maxSampleSeconds * std::max (reader->sampleRate, 1.0));
    const auto frames = (int) std::min (reader->lengthInSamples, std::max<juce::int64> (limit, 1));
    juce::AudioBuffer<float> sample (1, frames);

    if (! reader->read (&sample, 0, frames, 0, true, false))
        return {};

    return sample;
}

void Metronome::prepare (int, double) {}

void Metronome::setBeat (uint8_t beat)
{
    if (beat >= 1 && beat <= 4)
        requestedBeat = beat;
}

void Metronome::setGain (float newGain)
{
    gain.store (newGain);
}

// Returns null for 0, the value held until a first valid beat arrives, so rendering stays silent
// until then.
const juce::AudioBuffer<float>* Metronome::sampleFor (uint8_t beat) const noexcept
{
    if (beat == 1)
        return &downbeatSample;

    if (beat >= 2 && beat <= 4)
        return &beatSample;

    return nullptr;
}

void Metronome::renderNextBlock (juce::AudioBuffer<float>& buffer)
{
    if (! ready)
        return;

    const auto* sample = sampleFor (requestedBeat);

    if (sample == nullptr)
        return;

    // a new beat number restarts its sample, cutting off whatever was sounding
    if (requestedBeat != playedBeat)
        readPosition = 0;

    // With a 1,000-frame sample and 512-frame blocks this gives 512, then 488, then 0, and stays
    // at 0 until the beat number changes.
    const auto count = std::min (buffer.getNumSamples(), sample->getNumSamples() - readPosition);

    if (count <= 0)
        return;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom (channel, 0, *sample, 0, readPosition, count);

    buffer.applyGain (gain.load());
    readPosition += count;
    // Recorded only once frames were copied, so a new beat that meets an empty block still starts
    // from its first frame in the next one.
    playedBeat = requestedBeat;
}
