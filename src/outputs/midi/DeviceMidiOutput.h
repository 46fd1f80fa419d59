#pragma once

#include "feed/FeedWaiter.h"
#include "outputs/midi/MidiFeed.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

/** MIDI clock and beat notes on a MIDI device (the output chosen in the Settings window: ALSA
    sequencer on Linux, through JUCE).

    A thread of its own, real-time where the audio threads are allowed it (with their guard),
    renders the messages of the next `windowSeconds` and sends each at its time after an
    absolute sleep, not through a millisecond timer; then it sleeps until the feed has news
    (a clock, the settings, the selected deck) or `wakeLead` before the grid's next pulse.
    The device's latency is unknown: the offset alone moves the messages. */
class DeviceMidiOutput
{
public:
    /** Sends one message now; called on the sender thread only. */
    using Send = std::function<void (const uint8_t* bytes, int size)>;

    explicit DeviceMidiOutput (std::shared_ptr<const MidiFeed> feed);
    ~DeviceMidiOutput();

    /** Message thread: where the messages go from now on (empty: nowhere). The previous
        one is released here, never while the thread sends through it. */
    void setOutput (Send send);

    /** Clock pulses are going out. */
    bool clockRunning() const noexcept { return running.load(); }

    static constexpr double windowSeconds = 0.010;
    static constexpr double wakeLead = 0.002; // before a pulse: its render, then an absolute sleep to it

private:
    void run();

    std::shared_ptr<const MidiFeed> feed;
    FeedWaiter waiter { feed->news() };
    std::atomic<bool> running { false };

    std::mutex sendMutex; // held by the thread while it sends, and to swap the output
    Send output;

    std::mutex mutex; // guards the flags below, for the thread's waits
    std::condition_variable wake;
    bool hasOutput = false;
    bool stopping = false;

    std::thread thread;

    DeviceMidiOutput (const DeviceMidiOutput&) = delete;
    DeviceMidiOutput& operator= (const DeviceMidiOutput&) = delete;
};
