// deck-sim: plays the controlling application for the viewer. Two decks with generated
// tracks: deck-state datagrams at a steady rate, track info, and waveform cache files,
// written under ~/.config/Brindlemoor/cache and sent as shuffled chunk datagrams. It
// answers the viewer's request datagram by sending the track info and the files again.
#include "Datagrams.h"
#include "TrackSynth.h"
#include "common/AppFolders.h"
#include "common/AtomicFile.h"
#include "net/DatagramType.h"
#include "waveform/CacheFileName.h"

#include <juce_core/juce_core.h>

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
std::atomic<bool> stopRequested { false };

void onSignal (int) { stopRequested = true; }

/** CLOCK_MONOTONIC, as std::chrono::steady_clock reads it on Linux. */
int64_t monotonicNanos()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void sleepUntil (int64_t nanos)
{
    const timespec ts { (time_t) (nanos / 1000000000), (long) (nanos % 1000000000) };
    clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr); // a signal ends it early, which is fine
}

struct Options
{
    juce::String target = "127.0.0.1";
    bool targetGiven = false;
    int port = 3650;
    juce::String listenAddress = "127.0.0.1";
    int requestPort = ::requestPort;
    double rate = 30.0;
    double trackSeconds = 60.0;
    int tracks = 6;
    double duration = 0.0;
    int columnsPerSecond = 150;
    bool writeCacheFiles = true;
    bool sendCacheFiles = true;
    long flood = 0;
    juce::String sendFile;
    juce::String sendDatagram;
};

void usage()
{
    std::puts (
        "deck-sim: a stand-in for the controlling application, for trying and testing the viewer.\n"
        "\n"
        "Usage: deck-sim [options]\n"
        "  --target ADDR          send to ADDR (default 127.0.0.1; any other address only when given here)\n"
        "  --port N               the viewer's port (default 3650)\n"
        "  --listen ADDR          address to hear requests on (default 127.0.0.1; 0.0.0.0 hears broadcast)\n"
        "  --request-port N       port of the viewer's request datagram (default 7000)\n"
        "  --rate HZ              deck-state datagrams per second and deck (default 30)\n"
        "  --track-seconds S      load a new track on one of the decks every S seconds (default 60; 0: never)\n"
        "  --tracks N             how many different tracks take turns (default 6, at least 2)\n"
        "  --duration S           stop after S seconds (default: run until interrupted)\n"
        "  --columns-per-second N waveform resolution of the generated cache files (default 150)\n"
        "  --no-cache-files       neither write nor send cache files\n"
        "  --no-send-files        write the cache files but do not send them\n"
        "  --flood N              send N datagrams of bad input of every kind, then exit\n"
        "  --send-file PATH       send one file as chunk datagrams (named by its file name), then exit\n"
        "  --send-datagram HEX    send one datagram given in hexadecimal, then exit\n"
        "  --help                 this text");
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto value = [&]() -> juce::String {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "deck-sim: %s needs a value\n", argv[i]);
                std::exit (2);
            }
            return juce::String (argv[++i]);
        };

        // clang-format off
        if (arg == "--help" || arg == "-h") { usage(); std::exit (0); }
        else if (arg == "--target") { o.target = value(); o.targetGiven = true; }
        else if (arg == "--port") o.port = value().getIntValue();
        else if (arg == "--listen") o.listenAddress = value();
        else if (arg == "--request-port") o.requestPort = value().getIntValue();
        else if (arg == "--rate") o.rate = value().getDoubleValue();
        else if (arg == "--track-seconds") o.trackSeconds = value().getDoubleValue();
        else if (arg == "--tracks") o.tracks = value().getIntValue();
        else if (arg == "--duration") o.duration = value().getDoubleValue();
        else if (arg == "--columns-per-second") o.columnsPerSecond = value().getIntValue();
        else if (arg == "--no-cache-files") o.writeCacheFiles = o.sendCacheFiles = false;
        else if (arg == "--no-send-files") o.sendCacheFiles = false;
        else if (arg == "--flood") o.flood = value().getLargeIntValue();
        else if (arg == "--send-file") o.sendFile = value();
        else if (arg == "--send-datagram") o.sendDatagram = value();
        // clang-format on
        else
        {
            std::fprintf (stderr, "deck-sim: unknown option %s (see --help)\n", argv[i]);
            return false;
        }
    }

    if (o.port < 1 || o.port > 65535 || o.requestPort < 1 || o.requestPort > 65535 || o.rate <= 0.0 || o.rate > 10000.0
        || o.columnsPerSecond < 1 || o.columnsPerSecond > 10000 || o.tracks < 2)
    {
        std::fprintf (stderr, "deck-sim: a port, rate or resolution is out of range\n");
        return false;
    }

    // Only an address the user names explicitly takes the datagrams off this machine.
    if (o.targetGiven && ! o.target.startsWith ("127."))
        std::fprintf (stderr, "deck-sim: sending to %s, off this machine\n", o.target.toRawUTF8());

    return true;
}

class Sender
{
public:
    explicit Sender (const Options& o) : options (o),
                                         socket (true) {}

    void send (const simDatagrams::Bytes& b)
    {
        socket.write (options.target, options.port, b.data(), (int) b.size());
    }

    /** Chunks at about 100 MB/s: a receiver on the same machine keeps up with that. */
    void sendPaced (const std::vector<simDatagrams::Bytes>& datagrams)
    {
        int n = 0;
        for (const auto& d : datagrams)
        {
            send (d);
            if (++n % 12 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            if (stopRequested)
                return;
        }
    }

private:
    const Options& options;
    juce::DatagramSocket socket;
};

struct DeckPlayer
{
    int deck = 1;
    int trackIndex = 0;
    SynthTrack track;
    juce::String cacheName;
    Clock::time_point started;
    double startOffset = 0.0;

    double elapsed (Clock::time_point now) const
    {
        const auto seconds = startOffset + std::chrono::duration<double> (now - started).count();
        return std::fmod (seconds, track.lengthSeconds);
    }

    Meta meta() const
    {
        Meta m;
        m.deck = deck;
        m.title = track.title;
        m.artist = track.artist;
        m.album = track.album;
        m.filePath = track.filePath;
        return m;
    }

    Deck state (Clock::time_point now) const
    {
        const auto t = elapsed (now);
        Deck d;
        d.deck = deck;
        d.pitch = deck == 1 ? 0.0 : 1.5;
        d.bpm = track.bpm;
        d.length = track.lengthSeconds;
        d.position = t;
        d.position2 = t * 1000.0;
        d.normalizedPosition = t / track.lengthSeconds;
        d.beat = (int32_t) std::floor (t * track.bpm / 60.0) % 4 + 1;
        d.eqLow = 0.5f;
        d.eqMid = 0.5f;
        d.eqHigh = deck == 1 ? 0.5f : 0.65f;
        return d;
    }
};

void load (DeckPlayer& player, int index, const Options& o, Sender& sender, double startOffset)
{
    player.trackIndex = index;
    player.track = makeTrack (index, o.columnsPerSecond);
    player.cacheName = cacheFileNameFor (player.track.title);
    player.started = Clock::now();
    player.startOffset = startOffset;

    if (o.writeCacheFiles)
    {
        const auto folder = appFolders::waveformCache();
        folder.createDirectory();
        replaceFileAtomically (folder.getChildFile (player.cacheName), player.track.cacheFile.data(), player.track.cacheFile.size());
    }

    std::printf ("deck %d: \"%s\" by %s, %.0f BPM, %.0f s\n", player.deck, player.track.title.c_str(),
                 player.track.artist.c_str(), player.track.bpm, player.track.lengthSeconds);
    std::fflush (stdout);
    sender.send (simDatagrams::trackInfo (player.meta()));
}

void sendFile (DeckPlayer& player, const Options& o, Sender& sender, std::mt19937& random)
{
    if (! o.sendCacheFiles)
        return;

    auto datagrams = simDatagrams::chunks (player.cacheName.toStdString(), player.track.cacheFile);
    sender.sendPaced (simDatagrams::shuffledWithDuplicates (std::move (datagrams), random));
}

simDatagrams::Bytes fromHex (const juce::String& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return { static_cast<const uint8_t*> (block.getData()), static_cast<const uint8_t*> (block.getData()) + block.getSize() };
}
} // namespace

int main (int argc, char** argv)
{
    Options o;

    if (! parse (argc, argv, o))
        return 2;

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    prctl (PR_SET_TIMERSLACK, 1UL); // wake at the deadline, not up to 50 us after it
    Sender sender (o);
    std::mt19937 random (20261213u);

    if (o.sendDatagram.isNotEmpty())
    {
        sender.send (fromHex (o.sendDatagram));
        return 0;
    }

    if (o.sendFile.isNotEmpty())
    {
        juce::MemoryBlock data;
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (o.sendFile));
        if (! file.loadFileAsData (data))
        {
            std::fprintf (stderr, "deck-sim: cannot read %s\n", o.sendFile.toRawUTF8());
            return 1;
        }
        const simDatagrams::Bytes bytes (static_cast<const uint8_t*> (data.getData()),
                                         static_cast<const uint8_t*> (data.getData()) + data.getSize());
        sender.sendPaced (simDatagrams::chunks (file.getFileName().toStdString(), bytes));
        return 0;
    }

    if (o.flood > 0)
    {
        for (long i = 0; i < o.flood && ! stopRequested; ++i)
            sender.send (simDatagrams::hostile (random));
        return 0;
    }

    juce::DatagramSocket requests (false);
    if (! requests.bindToPort (o.requestPort, o.listenAddress == "0.0.0.0" ? juce::String() : o.listenAddress))
        std::fprintf (stderr, "deck-sim: cannot listen on %s:%d; requests go unanswered\n",
                      o.listenAddress.toRawUTF8(), o.requestPort);

    DeckPlayer decks[2];
    decks[0].deck = 1;
    decks[1].deck = 2;
    load (decks[0], 0, o, sender, 30.0);
    load (decks[1], 1, o, sender, 75.0);
    sendFile (decks[0], o, sender, random);
    sendFile (decks[1], o, sender, random);

    /** Waits up to `milliseconds` for a request and answers it; the socket wait's result. */
    const auto answerRequest = [&] (int milliseconds) {
        const auto ready = requests.waitUntilReady (true, milliseconds);
        if (ready != 1)
            return ready;
        uint8_t buffer[16];
        const auto n = requests.read (buffer, sizeof (buffer), false);
        if (n == 1 && buffer[0] == (uint8_t) DatagramType::request)
        {
            for (auto& d : decks)
                sender.send (simDatagrams::trackInfo (d.meta()));
            for (auto& d : decks)
                sendFile (d, o, sender, random);
        }
        return ready;
    };

    // The socket wait counts whole milliseconds, so it stops short of the deadline and the
    // rest is slept on the clock itself.
    const auto waitUntil = [&] (int64_t until) {
        for (auto left = until - monotonicNanos(); left > 2000000 && ! stopRequested; left = until - monotonicNanos())
            if (answerRequest ((int) (left / 1000000) - 1) < 0)
                break;
        if (! stopRequested)
            sleepUntil (until);
    };

    // Datagrams go out at start + n / rate: deadlines from the count, so no error adds up.
    const auto start = monotonicNanos();
    const auto deadline = [&] (int64_t n) { return start + (int64_t) std::llround ((double) n * 1e9 / o.rate); };
    const auto trackChangeNanos = (int64_t) std::llround (o.trackSeconds * 1e9);
    auto nextTrackChange = start + trackChangeNanos;
    int64_t tick = 0;
    int nextTrack = 2;
    int changeDeck = 0;

    while (! stopRequested)
    {
        const auto now = monotonicNanos();

        if (o.duration > 0.0 && (double) (now - start) >= o.duration * 1e9)
            break;

        const auto clockNow = Clock::now();
        for (auto& d : decks)
            sender.send (simDatagrams::deckState (d.state (clockNow)));

        if (o.trackSeconds > 0.0 && now >= nextTrackChange)
        {
            load (decks[changeDeck], nextTrack++ % o.tracks, o, sender, 0.0);
            sendFile (decks[changeDeck], o, sender, random);
            changeDeck = 1 - changeDeck;
            nextTrackChange = now + trackChangeNanos;
        }

        // Late by a whole tick or more (a file was sent): skip the missed ones rather than burst.
        ++tick;
        const auto late = monotonicNanos();
        if (deadline (tick) <= late)
            tick = std::max (tick, (int64_t) ((double) (late - start) * o.rate * 1e-9));
        while (deadline (tick) <= late)
            ++tick;

        waitUntil (deadline (tick));
    }

    return 0;
}
