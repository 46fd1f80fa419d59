#pragma once

#include "ClickScheduler.h"
#include "Metronome.h"
#include "platform/ThreadContract.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <memory>

class BeatTracker;

/** The audio output: owns the device manager, feeds the device from its callback and plays
    the metronome there. The owner opens it with a stored device state, tells it which deck
    is selected and how clicks are placed, and closes it before it goes.

    Beat changes come straight from the receiver through the beat tracker, stamped with their
    arrival; the callback places each click to the frame (ClickScheduler). It reads only
    atomics, the tracker's lock-free ring and beat clocks, and the metronome's samples in
    memory: it never locks, allocates or opens a file.
*/
class AudioEngine : public juce::AudioSource
{
public:
    /** The metronome loads its click samples from the executable's folder. */
    explicit AudioEngine (std::shared_ptr<BeatTracker> beats = nullptr);

    /** The metronome plays samples already in memory. */
    AudioEngine (const juce::AudioBuffer<float>& beat, const juce::AudioBuffer<float>& downbeat,
                 std::shared_ptr<BeatTracker> beats = nullptr);

    ~AudioEngine() override;

    /** Opens the output (no inputs, two outputs) from `deviceState`, or the default device
        where that is null or unusable, and starts feeding it. Message thread. */
    void open (const juce::XmlElement* deviceState);

    /** Stops feeding the device and closes it; does nothing when not open. Message thread. */
    void close();

    /** The same, waiting at most `limit` for the device to close. JUCE 7's ALSA device waits
        for its thread, and through the sound server's plug-in a stream's thread sleeps for
        more than a second after it opens. False when the device was still closing at the
        limit: the close goes on in the background, holding the device manager alone, and
        the engine may go meanwhile. Message thread. */
    bool closeWithin (std::chrono::milliseconds limit);

    /** Linear output factor of the metronome. Any thread. */
    void setGain (float gain) { metronome.setGain (gain); }

    /** Milliseconds added to every click's time (negative ones need prediction). Any thread. */
    void setClickOffsetMs (double ms) noexcept { clickOffsetMs.store (ms); }

    /** Clicks on the predicted beats while the selected deck's clock is locked. Any thread. */
    void setPredictBeats (bool on) noexcept { predictBeats.store (on); }

    juce::AudioDeviceManager& getDeviceManager() noexcept { return *deviceManager; }

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    static constexpr int maxEventsPerBlock = 32;

private:
    Metronome metronome;
    std::shared_ptr<BeatTracker> beatTracker;
    ClickScheduler scheduler;
    std::atomic<double> clickOffsetMs { 0.0 };
    std::atomic<bool> predictBeats { false };
    std::atomic<double> outputLatencySeconds { 0.0 };
    int lastSelectedDeck = 0;
    bool priorityRaised = false;
    OneThread audioThread; // the device's callback thread
    // shared with a close that goes on in the background (closeWithin)
    std::shared_ptr<juce::AudioDeviceManager> deviceManager = std::make_shared<juce::AudioDeviceManager>();
    juce::AudioSourcePlayer player;
    bool opened = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioEngine)
};
