/*
 * Sends MIDI clock from a thread of its own: each round renders the messages of a short window
 * ahead, sleeps until each is due and hands it to the current output. mutex guards the flags that
 * the thread's waits depend on, while sendMutex guards the output function and is held during each
 * send.
 */
#include "DeviceMidiOutput.h"

#include "platform/MonotonicClock.h"
#include "platform/SoundThreads.h"
#include "platform/ThreadContract.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <iterator>

DeviceMidiOutput::DeviceMidiOutput (std::shared_ptr<const MidiFeed> f) : feed (std::move (f))
{
    // Started in the body, when all members are already constructed, because run() uses them at
    // once.
    thread = std::thread ([this] { run(); });
}

DeviceMidiOutput::~DeviceMidiOutput()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();
    // The thread may be sleeping on either the condition variable or the waiter, so both are
    // woken.
    waiter.wake();
    thread.join();
}

void DeviceMidiOutput::setOutput (Send send)
{
    TVL_ASSERT_MESSAGE_THREAD
    const auto present = static_cast<bool> (send);

    {
        const std::lock_guard<std::mutex> lock (sendMutex);
        // Taking sendMutex waits out a send in progress; once swapped, the old output is not
        // called again.
        std::swap (output, send);
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        hasOutput = present;
    }
    wake.notify_all();
    waiter.wake();
    // the previous output goes here, on the caller's thread
}

void DeviceMidiOutput::run()
{
    const auto sender = waiter.enter ("MIDI out");
    waiter.raiseToRealTime();

    MidiClockGrid grid;
    TimedMidiMessage due[64];

    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (mutex);

            if (stopping)
                return;

            if (! hasOutput)
            {
                running.store (false);
                wake.wait (lock);
                continue;
            }
        }

        waiter.look();
        const auto now = monotonicSeconds();
        const auto settings = feed->settings();
        const auto deck = feed->selectedDeck();
        const auto clock = feed->clockOf (deck);
        int count = 0;

        grid.render (now, now + windowSeconds, deck, deck != 0 ? &clock : nullptr, settings,
                     [&] (const TimedMidiMessage& m) { due[count++] = m; }, (int) std::size (due));

        for (int i = 0; i < count; ++i)
        {
            // The sleep comes before the lock, so setOutput() is not held up until the message is
            // due.
            sleepUntilMonotonic (due[i].time);
            const std::lock_guard<std::mutex> lock (sendMutex);

            // Tested again because the output may have been removed since hasOutput was read.
            if (output)
                output (due[i].bytes, due[i].size);
        }

        running.store (grid.clockRunning());

        // a grid that stands (no tempo yet, the output off) waits for news alone
        waiter.waitUntil (grid.nextPulseAt() - MidiClockGrid::startLead - wakeLead);
    }
}
