/*
 * Connects the metronome to the audio device: the player calls back into this source for each
 * block, which is cleared, given the latest beat number and then filled by the metronome. Opening
 * again closes the previous device first.
 */
#include "AudioEngine.h"

AudioEngine::AudioEngine() = default;

AudioEngine::AudioEngine (const juce::AudioBuffer<float>& beat, const juce::AudioBuffer<float>& downbeat)
    : metronome (beat, downbeat)
{
}

AudioEngine::~AudioEngine()
{
    close();
}

void AudioEngine::open (const juce::XmlElement* deviceState)
{
    close();
    // an unusable state falls back to the default device (selectDefaultDeviceOnFailure)
    deviceManager.initialise (0, 2, deviceState, true);
    deviceManager.addAudioCallback (&player);
    player.setSource (this);
    opened = true;
}

void AudioEngine::close()
{
    if (! opened)
        return;

    player.setSource (nullptr);
    deviceManager.removeAudioCallback (&player);
    deviceManager.closeAudioDevice();
    opened = false;
}

void AudioEngine::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    metronome.prepare (samplesPerBlockExpected, sampleRate);
}

void AudioEngine::releaseResources() {}

void AudioEngine::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    // The metronome writes nothing when it is off or its click has ended, so without this the
    // device would play whatever the buffer held.
    bufferToFill.clearActiveBufferRegion();
    // only the low 8 bits reach the metronome, which ignores anything but 1 to 4
    metronome.setBeat ((uint8_t) (currentBeat.load() & 0xff));
    metronome.renderNextBlock (*bufferToFill.buffer);
}
