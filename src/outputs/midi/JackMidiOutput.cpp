/*
 * Keeps a JACK client open while enabled and fills its MIDI port from libjack's process callback.
 * The supervising thread in run() opens, watches and closes the client, and the callback turns
 * each cycle's time span into messages through a MidiClockGrid owned by that client. The two sides
 * talk through atomics: closing tells the callback to wind down, lost tells the thread that the
 * server went, and running carries the pulse state to readers. The mutex guards the enable and
 * stop flags and is released around opening and closing.
 */
#include "JackMidiOutput.h"

#include "platform/ClockOffset.h"
#include "platform/MonotonicClock.h"
#include "platform/ThreadContract.h"

#include <pthread.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace
{
// libjack reports every failed attempt to reach a server; looking every two seconds, only
// our own line says so
thread_local bool probing = false;

// The flag is per thread: it silences errors raised on the supervising thread during an open
// attempt, while errors reported on other threads are still printed.
void reportJackError (const char* message)
{
    if (! probing)
        std::fprintf (stderr, "JACK: %s\n", message);
}

void dropJackInfo (const char*) {}
} // namespace

/** One open client: what the process callback works with. */
struct JackMidiOutput::Client
{
    JackMidiOutput& owner;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    MidiClockGrid grid;
    double jackMinusMonotonic = 0.0; // seconds: JACK's clock less the monotonic one
    bool offsetKnown = false;
    std::atomic<bool> closing { false }; // the last cycles: Stop and note-offs, then nothing
    std::atomic<bool> lost { false };    // the server went away
    OneThread processThread;             // libjack's, for this client's life

    explicit Client (JackMidiOutput& o) : owner (o) {}

    static int process (jack_nframes_t frames, void* arg) noexcept
    {
        static_cast<Client*> (arg)->processCycle (frames);
        return 0;
    }

    static void shutdown (jack_status_t, const char*, void* arg) noexcept
    {
        static_cast<Client*> (arg)->lost.store (true);
    }

    // A measurement that fails leaves the previous offset in use. Cycles stay silent only until
    // the first one succeeds.
    void measureClockOffset() noexcept
    {
        const auto offset = clockOffsetSeconds ([] { return (double) jack_get_time() * 1.0e-6; }, clockOffsetMaxSpreadSeconds);

        if (offset)
        {
            jackMinusMonotonic = *offset;
            offsetKnown = true;
        }
    }

    void processCycle (jack_nframes_t frames) noexcept
    {
        processThread.check();
        auto* buffer = jack_port_get_buffer (port, frames);
        // Cleared before the early returns below, so that a cycle without messages does not hand
        // on what the buffer held before.
        jack_midi_clear_buffer (buffer);

        jack_nframes_t cycleFrame = 0;
        jack_time_t cycleStart = 0, nextCycleStart = 0;
        float periodMicroseconds = 0.0f;

        if (jack_get_cycle_times (client, &cycleFrame, &cycleStart, &nextCycleStart, &periodMicroseconds) != 0)
            return;

        measureClockOffset();

        if (! offsetKnown)
            return;

        // Default settings have clock and beat notes both off, which makes the grid emit Stop and
        // the pending note-off once and then stand.
        auto settings = closing.load() ? MidiClockSettings {} : owner.feed->settings();

        // what the port feeds plays this much later: send that much sooner
        jack_latency_range_t latency {};
        jack_port_get_latency_range (port, JackPlaybackLatency, &latency);
        // The latency comes in frames: 480 frames at 48000 Hz send everything 0.010 s sooner.
        settings.shiftSeconds -= (double) latency.max / (double) jack_get_sample_rate (client);

        const auto deck = owner.feed->selectedDeck();
        const auto clock = owner.feed->clockOf (deck);
        // JACK gives the cycle's bounds in microseconds on its own clock; the grid works in
        // monotonic seconds, so the offset comes off here and goes back on for each message.
        const auto start = (double) cycleStart * 1e-6 - jackMinusMonotonic;
        const auto end = (double) nextCycleStart * 1e-6 - jackMinusMonotonic;
        jack_nframes_t lastFrame = 0;

        grid.render (start, end, deck, deck != 0 ? &clock : nullptr, settings, [&] (const TimedMidiMessage& m) {
            const auto at = (jack_time_t) std::llround ((m.time + jackMinusMonotonic) * 1e6);
            // Frame counters are unsigned and wrap. Taking the difference as a signed 32-bit value
            // keeps a message just before the cycle slightly negative: 3 frames early gives -3,
            // not a huge number.
            const auto offset = (int64_t) (int32_t) (jack_time_to_frames (client, at) - cycleFrame);
            // Events must be written in frame order and inside the buffer. With 256 frames, an
            // offset of -3 becomes 0 and one of 260 becomes 255, and no event lands before the
            // previous one.
            const auto frame = (jack_nframes_t) std::clamp<int64_t> (offset, lastFrame, (int64_t) frames - 1);
            lastFrame = frame;
            jack_midi_event_write (buffer, frame, m.bytes, m.size);
        });

        owner.running.store (grid.clockRunning());
    }

};

JackMidiOutput::JackMidiOutput (std::shared_ptr<const MidiFeed> f) : feed (std::move (f))
{
    thread = std::thread ([this] { run(); });
}

JackMidiOutput::~JackMidiOutput()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();
    // Returns once run() has closed any open client, including the pause for Stop, and left its
    // loop.
    thread.join();
}

void JackMidiOutput::setEnabled (bool enabled)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        wantEnabled = enabled;
    }
    wake.notify_all();
}

void JackMidiOutput::run()
{
    // libjack's process thread, made from this one, takes its name: both show as "MIDI JACK"
    pthread_setname_np (pthread_self(), threadName);
    std::unique_ptr<Client> open;
    bool reportedMissing = false;
    jack_set_error_function (&reportJackError);
    jack_set_info_function (&dropJackInfo);

    // Call without the mutex, as it may sleep and waits on libjack. The client is deactivated and
    // closed before the object is freed, because the callbacks hold a raw pointer to it; running
    // is cleared last, when no cycle can set it again.
    const auto close = [&] (bool sendStop) {
        if (sendStop)
        {
            // a few cycles to send Stop and the sounding note's off
            open->closing.store (true);
            std::this_thread::sleep_for (std::chrono::milliseconds (closingMs));
        }

        jack_deactivate (open->client);
        jack_client_close (open->client);
        open.reset();
        running.store (false);
    };

    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        // The mutex is held at the top of each pass, so the flags are read together.
        if (stopping || ! wantEnabled)
        {
            if (open != nullptr)
            {
                lock.unlock();
                // With the server gone no more cycles would come to carry Stop, so the pause is
                // skipped.
                close (! open->lost.load());
                lock.lock();
                continue; // the flags may have changed meanwhile
            }

            serverState.store (Server::off);
            reportedMissing = false;

            if (stopping)
                return;

            // No predicate is needed: a spurious wake only leads round the loop to the same tests.
            wake.wait (lock);
            continue;
        }

        if (open != nullptr)
        {
            // The shutdown callback sets lost without waking this thread, hence the timed wait.
            if (! open->lost.load())
            {
                // a server that goes away says so; looked at a few times a second
                wake.wait_for (lock, std::chrono::milliseconds (watchMs));
                continue;
            }

            std::fprintf (stderr, "JACK server gone: MIDI port closed, looking again every %d s\n", retryMs / 1000);
            lock.unlock();
            close (false);
            lock.lock();
            serverState.store (Server::notFound);
            wake.wait_for (lock, std::chrono::milliseconds (retryMs));
            continue;
        }

        // Opening can take a while; with the mutex released, setEnabled() does not block
        // meanwhile.
        lock.unlock();
        auto client = std::make_unique<Client> (*this);
        jack_status_t status {};
        // Set around the open alone, so that errors from registering or activating are still
        // printed.
        probing = true;
        client->client = jack_client_open (clientName, JackNoStartServer, &status);
        probing = false;

        if (client->client != nullptr)
        {
            client->port = jack_port_register (client->client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);

            // Every failure from here on closes the client and nulls the handle, so one test below
            // covers them all.
            if (client->port == nullptr || jack_set_process_callback (client->client, &Client::process, client.get()) != 0)
            {
                jack_client_close (client->client);
                client->client = nullptr;
            }
            else
            {
                jack_on_info_shutdown (client->client, &Client::shutdown, client.get());

                // Activation comes last: cycles may start at once and need the port and callbacks
                // in place.
                if (jack_activate (client->client) != 0)
                {
                    jack_client_close (client->client);
                    client->client = nullptr;
                }
            }
        }

        lock.lock();

        if (client->client != nullptr)
        {
            std::fprintf (stderr, "JACK MIDI port %s:%s registered\n", jack_get_client_name (client->client), portName);
            // Moving the unique_ptr leaves the Client at its address, which the callbacks already
            // hold.
            open = std::move (client);
            serverState.store (Server::connected);
            reportedMissing = false;
            continue;
        }

        // Printed once per spell without a server; connecting or disabling arms it again.
        if (! reportedMissing)
            std::fprintf (stderr, "No JACK server running: looking for one every %d s\n", retryMs / 1000);

        reportedMissing = true;
        serverState.store (Server::notFound);
        wake.wait_for (lock, std::chrono::milliseconds (retryMs));
    }
}
