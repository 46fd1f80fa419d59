// midi-stamp: a JACK MIDI client of the tests' own. It takes what a MIDI output port sends
// and prints each message with the time its sender placed it at (JACK's frames-to-time
// mapping of the event's frame), on the monotonic clock:
//
//     <seconds> <byte> [<byte> ...]        for example  "8123.456789 f8"  or  "8123.5 99 24 64"
//     <seconds> xrun                       JACK reported an xrun then: messages of a cycle may be lost
//
//   midi-stamp [--connect SOURCE-PORT] [--name CLIENT]
//
// With --connect it connects SOURCE-PORT to its input, and again whenever the connection is
// gone (the sender restarted), looking twice a second. Never starts a JACK server; the one
// JACK_DEFAULT_SERVER names, or the default. "connected" is printed on standard error each
// time the connection is made. Ends on SIGINT or SIGTERM.

#include "platform/MonotonicClock.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{
struct Stamped
{
    jack_time_t time;
    uint8_t size;
    uint8_t bytes[3];
};

std::atomic<bool> quit { false };
jack_port_t* input = nullptr;
jack_ringbuffer_t* ring = nullptr;
std::atomic<unsigned> dropped { 0 };

int process (jack_nframes_t frames, void* arg)
{
    auto* client = static_cast<jack_client_t*> (arg);
    auto* buffer = jack_port_get_buffer (input, frames);
    const auto cycleStart = jack_last_frame_time (client);
    const auto count = jack_midi_get_event_count (buffer);

    for (uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};

        if (jack_midi_event_get (&event, buffer, i) != 0)
            continue;

        Stamped s {};
        s.time = jack_frames_to_time (client, cycleStart + event.time);
        s.size = (uint8_t) std::min<size_t> (event.size, sizeof (s.bytes));
        std::memcpy (s.bytes, event.buffer, s.size);

        if (jack_ringbuffer_write_space (ring) >= sizeof (s))
            jack_ringbuffer_write (ring, reinterpret_cast<const char*> (&s), sizeof (s));
        else
            dropped.fetch_add (1);
    }

    return 0;
}

int xrun (void*)
{
    Stamped s {};
    s.time = jack_get_time();
    s.size = 0; // no bytes: an xrun

    if (jack_ringbuffer_write_space (ring) >= sizeof (s))
        jack_ringbuffer_write (ring, reinterpret_cast<const char*> (&s), sizeof (s));

    return 0;
}

void stop (int) { quit.store (true); }

/** JACK's clock less the monotonic one, in seconds, from the closest of a few readings. */
double jackMinusMonotonic()
{
    double best = 0.0;
    jack_time_t narrowest = ~jack_time_t (0);

    for (int i = 0; i < 20; ++i)
    {
        const auto before = jack_get_time();
        const auto monotonic = monotonicSeconds();
        const auto after = jack_get_time();

        if (after - before < narrowest)
        {
            narrowest = after - before;
            best = (double) (before + after) * 0.5e-6 - monotonic;
        }
    }

    return best;
}
} // namespace

int main (int argc, char** argv)
{
    std::string source, name = "midi-stamp";

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--connect" && i + 1 < argc)
            source = argv[++i];
        else if (arg == "--name" && i + 1 < argc)
            name = argv[++i];
        else
        {
            std::fprintf (stderr, "usage: midi-stamp [--connect SOURCE-PORT] [--name CLIENT]\n");
            return 2;
        }
    }

    std::signal (SIGINT, stop);
    std::signal (SIGTERM, stop);

    jack_status_t status {};
    auto* client = jack_client_open (name.c_str(), JackNoStartServer, &status);

    if (client == nullptr)
    {
        std::fprintf (stderr, "midi-stamp: no JACK server (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    ring = jack_ringbuffer_create (sizeof (Stamped) * 16384);
    input = jack_port_register (client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

    if (input == nullptr || jack_set_process_callback (client, process, client) != 0
        || jack_set_xrun_callback (client, xrun, nullptr) != 0 || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "midi-stamp: could not set the client up\n");
        return 1;
    }

    setvbuf (stdout, nullptr, _IOLBF, 0);
    const auto offset = jackMinusMonotonic();
    auto nextLook = std::chrono::steady_clock::now();

    while (! quit.load())
    {
        Stamped s {};

        while (jack_ringbuffer_read_space (ring) >= sizeof (s))
        {
            jack_ringbuffer_read (ring, reinterpret_cast<char*> (&s), sizeof (s));
            std::printf ("%.6f", (double) s.time * 1e-6 - offset);

            if (s.size == 0)
                std::printf (" xrun");

            for (int b = 0; b < s.size; ++b)
                std::printf (" %02x", s.bytes[b]);

            std::printf ("\n");
        }

        if (! source.empty() && std::chrono::steady_clock::now() >= nextLook)
        {
            nextLook += std::chrono::milliseconds (500);

            if (jack_port_connected (input) == 0 && jack_connect (client, source.c_str(), jack_port_name (input)) == 0)
                std::fprintf (stderr, "connected\n");
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    if (dropped.load() > 0)
        std::fprintf (stderr, "midi-stamp: %u messages dropped\n", dropped.load());

    jack_client_close (client);
    jack_ringbuffer_free (ring);
    return 0;
}
