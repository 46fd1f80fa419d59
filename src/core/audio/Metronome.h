#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>

/** Plays a click each time the beat number changes: the downbeat sample on beat 1, the
    beat sample on beats 2 to 4, from the first frame of the block after the change.

    Both samples are read into memory once, when the metronome is made: the audio thread
    then only copies frames, with no file access, lock or allocation. A sample that cannot
    be loaded switches the metronome off.
*/
class Metronome
{
public:
    /** Loads "Resources/audio/beat.wav" and "Resources/audio/downbeat.wav" from the folder
        that holds the executable. */
    Metronome();

    /** Loads the two samples from the given files. */
    Metronome (const juce::File& beatFile, const juce::File& downbeatFile);

    /** Uses samples already in memory (their first channel); an empty one switches the
        metronome off. */
    Metronome (const juce::AudioBuffer<float>& beat, const juce::AudioBuffer<float>& downbeat);

    ~Metronome();

    /** Called before the device starts rendering. Nothing is needed: rendering copies straight
        from the samples, for blocks of any size. */
    void prepare (int samplesPerBlockExpected, double sampleRate);

    /** Beat numbers 1 to 4 are taken; anything else keeps the previous one. Audio thread. */
    void setBeat (uint8_t beat);

    /** Linear output factor. Any thread. */
    void setGain (float newGain);

    /** Writes the click, if one sounds, into the first frames of a cleared buffer and scales
        the whole buffer by the gain. Audio thread. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer);

    bool isReady() const noexcept { return ready; }

    /** A longer sample is cut to this length when it is loaded. */
    static constexpr double maxSampleSeconds = 30.0;

private:
    static juce::AudioBuffer<float> loadFirstChannel (juce::AudioFormatManager& formats, const juce::File& file);
    const juce::AudioBuffer<float>* sampleFor (uint8_t beat) const noexcept;

    bool ready = false;
    int32_t readPosition = 0;
    uint8_t requestedBeat = 0;
    uint8_t playedBeat = 0;
    std::atomic<float> gain { 1.0f };
    juce::AudioBuffer<float> downbeatSample;
    juce::AudioBuffer<float> beatSample;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Metronome)
};
