#pragma once

#include "platform/ThreadContract.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>

/** Plays the click samples: the downbeat sample on beat 1, the beat sample on beats 2 to 4.
    A click starts at a given frame of a block and cuts off whatever was sounding.

    Both samples are read into memory once, when the metronome is made, and converted to the
    device's rate when it starts: the audio thread then only copies frames, with no file
    access, lock or allocation. A sample that cannot be loaded switches the metronome off.
*/
class Metronome
{
public:
    /** Loads "Resources/audio/beat.wav" and "Resources/audio/downbeat.wav" from the folder
        that holds the executable. */
    Metronome();

    /** Loads the two samples from the given files. */
    Metronome (const juce::File& beatFile, const juce::File& downbeatFile);

    /** Uses samples already in memory (their first channel), taken to be at the device's
        rate; an empty one switches the metronome off. */
    Metronome (const juce::AudioBuffer<float>& beat, const juce::AudioBuffer<float>& downbeat);

    ~Metronome();

    /** Called before the device starts rendering, not on the audio thread: samples read
        from files are resampled to `sampleRate` here, once. */
    void prepare (int samplesPerBlockExpected, double sampleRate);

    /** Beat numbers 1 to 4 are taken; anything else keeps the previous one. Audio thread. */
    void setBeat (uint8_t beat);

    /** Linear output factor. Any thread. */
    void setGain (float newGain);

    /** Writes the click, if one sounds, into the first frames of a cleared buffer and scales
        the whole buffer by the gain; a beat number changed by setBeat since the last block
        starts its sample at the block's first frame. Audio thread. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer);

    /** Starts the sample of `beat` (1 to 4; anything else is ignored) at the next frame
        render() writes. Audio thread. */
    void start (uint8_t beat);

    /** Adds the sounding click to frames [startFrame, startFrame + numFrames) of a cleared
        buffer, scaled by the gain. Audio thread. */
    void render (juce::AudioBuffer<float>& buffer, int startFrame, int numFrames);

    /** The beat number whose sample was started last (0 before the first). */
    uint8_t lastStartedBeat() const noexcept { return playedBeat; }

    bool isReady() const noexcept { return ready; }

    /** A longer sample is cut to this length when it is loaded. */
    static constexpr double maxSampleSeconds = 30.0;

private:
    struct Sample
    {
        juce::AudioBuffer<float> original; // as loaded, first channel only
        double rate = 0.0;                 // of the file; 0: take it as the device's
        juce::AudioBuffer<float> playing;  // at the device's rate
    };

    static Sample loadFirstChannel (juce::AudioFormatManager& formats, const juce::File& file);
    static void resample (Sample& sample, double deviceRate);
    const juce::AudioBuffer<float>* sampleFor (uint8_t beat) const noexcept;

    bool ready = false;
    int32_t readPosition = 0;
    uint8_t requestedBeat = 0;
    uint8_t playedBeat = 0;
    std::atomic<float> gain { 1.0f };
    Sample downbeatSample;
    Sample beatSample;
    OneThread audioThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Metronome)
};
