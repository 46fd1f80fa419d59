#include "AudioEngine.h"

#include "feed/BeatTracker.h"
#include "platform/MonotonicClock.h"
#include "platform/SoundThreads.h"

#include <future>
#include <thread>

AudioEngine::AudioEngine (std::shared_ptr<BeatTracker> beats)
    : beatTracker (std::move (beats))
{
}

AudioEngine::AudioEngine (const juce::AudioBuffer<float>& beat, const juce::AudioBuffer<float>& downbeat,
                          std::shared_ptr<BeatTracker> beats)
    : metronome (beat, downbeat),
      beatTracker (std::move (beats))
{
}

AudioEngine::~AudioEngine()
{
    close();
}

void AudioEngine::open (const juce::XmlElement* deviceState)
{
    TVL_ASSERT_MESSAGE_THREAD
    close();
    soundThreads::guardAgainstRunaways();
    // an unusable state falls back to the default device (selectDefaultDeviceOnFailure)
    deviceManager->initialise (0, 2, deviceState, true);
    deviceManager->addAudioCallback (&player);
    player.setSource (this);
    opened = true;
}

void AudioEngine::close()
{
    TVL_ASSERT_MESSAGE_THREAD

    if (! opened)
        return;

    player.setSource (nullptr);
    deviceManager->removeAudioCallback (&player);
    deviceManager->closeAudioDevice();
    soundThreads::lowerRaisedThreads();
    opened = false;
}

bool AudioEngine::closeWithin (std::chrono::milliseconds limit)
{
    TVL_ASSERT_MESSAGE_THREAD

    if (! opened)
        return true;

    // nothing calls back into this engine once the callback is gone: only the device's
    // own thread is left to wait for
    player.setSource (nullptr);
    deviceManager->removeAudioCallback (&player);
    opened = false;

    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    std::thread closer ([devices = deviceManager, closed] {
        devices->closeAudioDevice();
        soundThreads::lowerRaisedThreads();
        closed->set_value();
    });

    if (done.wait_for (limit) == std::future_status::ready)
    {
        closer.join();
        return true;
    }

    closer.detach();
    return false;
}

void AudioEngine::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    audioThread.release(); // a device started again calls back on a thread of its own

    if (beatTracker != nullptr)
        beatTracker->beatRing().releaseAudioThread();
    // the device is not running yet: nothing here races the callback
    soundThreads::raiseSoundServerThreads();
    metronome.prepare (samplesPerBlockExpected, sampleRate);
    scheduler.prepare (sampleRate, samplesPerBlockExpected);
    lastSelectedDeck = 0;
    priorityRaised = false;

    double latency = 0.0;

    if (auto* device = deviceManager->getCurrentAudioDevice(); device != nullptr && sampleRate > 0.0)
        latency = device->getOutputLatencyInSamples() / sampleRate;

    outputLatencySeconds.store (latency);
}

void AudioEngine::releaseResources() {}

void AudioEngine::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    audioThread.check();
    const auto now = monotonicSeconds();
    bufferToFill.clearActiveBufferRegion();

    if (! priorityRaised)
    {
        soundThreads::raiseCallingThread();
        priorityRaised = true;
    }

    // the deck feed's selection; selecting a deck whose beat differs from the last one played
    // clicks at once
    const auto deck = beatTracker != nullptr ? beatTracker->deckFeed().selectedDeck() : 0;
    uint8_t atOnce = 0;
    ObservedBeat observed[maxEventsPerBlock];
    int events = 0;
    BeatClockState clock;

    if (beatTracker != nullptr)
    {
        // a newly selected deck whose beat differs from the last one played clicks at once
        if (deck != lastSelectedDeck)
        {
            lastSelectedDeck = deck;
            const auto beat = beatTracker->beatRing().latestBeat (deck);

            if (isBeatChange (metronome.lastStartedBeat(), beat))
                atOnce = (uint8_t) beat;
        }

        BeatEvent event;

        while (beatTracker->beatRing().pop (event))
        {
            if (event.deck == deck && events < maxEventsPerBlock)
            {
                observed[events] = { event.beat, event.time };
                ++events;
            }
        }

        clock = beatTracker->clocks().state (deck);
    }

    scheduler.setOffsetSeconds (clickOffsetMs.load() / 1000.0);
    scheduler.setPredict (predictBeats.load());
    scheduler.setOutputLatencySeconds (outputLatencySeconds.load());

    ClickOnset onsets[maxEventsPerBlock + 8];
    const auto frames = bufferToFill.numSamples;
    ClickBlock block;
    block.now = now;
    block.numFrames = frames;
    block.events = observed;
    block.numEvents = events;
    block.clock = beatTracker != nullptr && (deck == 1 || deck == 2) ? &clock : nullptr;
    block.atOnce = atOnce;
    const auto count = scheduler.schedule (block, onsets, (int) std::size (onsets));

    // each click starts at its frame and cuts off the one before
    auto& buffer = *bufferToFill.buffer;
    int position = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto frame = juce::jlimit (0, frames, onsets[i].frame);
        metronome.render (buffer, bufferToFill.startSample + position, frame - position);
        metronome.start (onsets[i].beat);
        position = frame;
    }

    metronome.render (buffer, bufferToFill.startSample + position, frames - position);
}
