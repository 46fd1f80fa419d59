#pragma once

#include "Metronome.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

/** The audio output: owns the device manager, feeds the device from its callback and plays
    the metronome there. The owner opens it with a stored device state, hands it the
    selected deck's beat number and the gain, and closes it before it goes.

    The device callback reads only atomics and the metronome's samples in memory: it never
    locks, allocates or opens a file.
*/
class AudioEngine : public juce::AudioSource
{
public:
    /** The metronome loads its click samples from the executable's folder. */
    AudioEngine();

    /** The metronome plays samples already in memory. */
    AudioEngine (const juce::AudioBuffer<float>& beat, const juce::AudioBuffer<float>& downbeat);

    ~AudioEngine() override;

    /** Opens the output (no inputs, two outputs) from `deviceState`, or the default device
        where that is null or unusable, and starts feeding it. Message thread. */
    void open (const juce::XmlElement* deviceState);

    /** Stops feeding the device and closes it; does nothing when not open. Message thread. */
    void close();

    /** The beat number of the selected deck; the metronome clicks when it changes. Any thread. */
    void setBeat (int beat) noexcept { currentBeat.exchange (beat); }

    /** Linear output factor of the metronome. Any thread. */
    void setGain (float gain) { metronome.setGain (gain); }

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

private:
    Metronome metronome;
    std::atomic<int> currentBeat { 0 };
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer player;
    bool opened = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioEngine)
};
