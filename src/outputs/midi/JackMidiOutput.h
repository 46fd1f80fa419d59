#pragma once

#include "outputs/midi/MidiFeed.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

/** MIDI clock and beat notes on a JACK MIDI port ("TarrowindViewerLite:midi_out").

    The only class that sees JACK's headers. While enabled, a thread of its own looks for a
    running server (the default one, or the one JACK_DEFAULT_SERVER names; it never starts
    one) every `retryMs`, registers the port and activates the client, and after the server
    went away it closes the client and looks again. The process callback writes every message
    at its frame: each message's time (monotonic seconds, from the beat clock) goes through
    JACK's own time-to-frames mapping, less the playback latency of what the port feeds. */
class JackMidiOutput
{
public:
    explicit JackMidiOutput (std::shared_ptr<const MidiFeed> feed);
    ~JackMidiOutput();

    /** Any thread: the port exists while enabled and a server runs. */
    void setEnabled (bool enabled);

    enum class Server
    {
        off,       // not enabled
        notFound,  // enabled, no server running
        connected, // the port is registered
    };

    Server server() const noexcept { return serverState.load(); }

    /** Clock pulses are going out. */
    bool clockRunning() const noexcept { return running.load(); }

    static constexpr const char* clientName = "TarrowindViewerLite";
    static constexpr const char* portName = "midi_out";
    static constexpr const char* threadName = "MIDI JACK";
    static constexpr int retryMs = 2000;
    static constexpr int watchMs = 250;   // how often the thread looks whether the server went away
    static constexpr int closingMs = 50;  // cycles left to send Stop before the port goes

private:
    struct Client;

    void run();

    std::shared_ptr<const MidiFeed> feed;
    std::atomic<Server> serverState { Server::off };
    std::atomic<bool> running { false };

    std::mutex mutex; // guards the two flags below, for the thread's waits
    std::condition_variable wake;
    bool wantEnabled = false;
    bool stopping = false;

    std::thread thread;

    JackMidiOutput (const JackMidiOutput&) = delete;
    JackMidiOutput& operator= (const JackMidiOutput&) = delete;
};
