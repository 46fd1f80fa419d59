// deck-sim: plays the controlling application for the viewer. Two decks with generated
// tracks: deck-state datagrams at a steady rate, track info, and waveform cache files,
// written under ~/.config/Brindlemoor/cache and sent as shuffled chunk datagrams. It
// answers the viewer's request datagram by sending the track info and the files again.
// One deck can change tempo, pause and seek (DeckTimeline), and the true beat times of
// both can be logged, for tests that time the viewer's metronome.
#include "Datagrams.h"
#include "DeckTimeline.h"
#include "TrackSynth.h"
#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"
#include "protocol/DatagramType.h"
#include "waveform/CacheFileName.h"

#include <juce_core/juce_core.h>

#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>

namespace
{
// Set by the signal handler and polled by every loop that can run long: the paced sends, the flood
// and the main loop. An atomic, because the handler writes it while those loops are running.
std::atomic<bool> stopRequested { false };

void onSignal (int) { stopRequested = true; }

/** CLOCK_MONOTONIC, as std::chrono::steady_clock reads it on Linux: the viewer's clock and
    the recorders' too, so beat-log times compare with theirs. */
int64_t monotonicNanos()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Takes an absolute time, so work done before the call uses up part of the wait and does not
// lengthen the interval. A time already past returns at once, so callers need not compare with the
// clock first.
void sleepUntil (int64_t nanos)
{
    // tv_nsec has to stay below one second, hence the split: 2500000000 gives 2 s and 500000000
    // ns.
    const timespec ts { (time_t) (nanos / 1000000000), (long) (nanos % 1000000000) };
    clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr); // a signal ends it early, which is fine
}

// The command line's settings, with the defaults for options not given. usage() repeats these
// defaults as text, so a change here needs one there too. Sender keeps a reference to the object,
// so it must outlive the sender.
struct Options
{
    juce::String target = "127.0.0.1";
    bool targetGiven = false;
    int port = 3650;
    juce::String listenAddress = "127.0.0.1";
    // The leading :: is needed: without it the name would mean this member itself, read before it
    // has a value.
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
    double chunksPerSecond = 0.0; // 0: as fast as a receiver on this machine keeps up
    juce::String sendDatagram;
    int eventsDeck = 1;
    double pitch = 0.0;
    // Kept in command-line order, which is the order in which events at the same time apply.
    std::vector<TimelineEvent> events;
    BpmField bpmField = BpmField::base;
    simDatagrams::DeckFields fields;
    double jitterMs = 0.0;
    juce::String beatLog;
    juce::String datagramLog;
};

void usage()
{
    // puts adds the final newline, so the text ends without one.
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
        "  --chunks-per-second N  send cache files' chunks evenly at N a second (default: about 100 MB/s)\n"
        "  --send-datagram HEX    send one datagram given in hexadecimal, then exit\n"
        "  --events-deck N        the deck the pitch, tempo, pause and seek options act on (default 1)\n"
        "  --pitch PERCENT        its pitch from the start: it plays 1 + PERCENT/100 as fast (-99 to 100; default 0)\n"
        "  --tempo-change AT:PERCENT\n"
        "                         at AT seconds its pitch jumps to PERCENT\n"
        "  --tempo-ramp AT:SECONDS:PERCENT\n"
        "                         from AT seconds its pitch moves evenly to PERCENT over SECONDS\n"
        "  --pause AT:SECONDS     it stops at AT seconds (position and beat number hold, datagrams go on)\n"
        "                         and plays on after SECONDS\n"
        "  --seek AT:POSITION     at AT seconds it jumps to POSITION seconds into the track\n"
        "  --bpm-field base|effective\n"
        "                         BPM sent for both decks: the track's (default) or the track's times the play rate\n"
        "  --position-unit s|ms|samples|none\n"
        "                         Position and Length in seconds (default), milliseconds or samples at 44.1 kHz;\n"
        "                         none: no Position key (Length in seconds)\n"
        "  --no-bpm               no BPM key\n"
        "  --jitter-ms MS         each deck-state datagram leaves up to MS ms after the moment it describes\n"
        "                         (evenly at random; default 0)\n"
        "  --beat-log PATH        write a line \"DECK BEAT NANOSECONDS\" for every beat of both decks as its time\n"
        "                         passes: beat number 1 to 4, the beat's exact time on CLOCK_MONOTONIC\n"
        "  --datagram-log PATH    write a line \"DECK NANOSECONDS NORMALIZED POSITION LENGTH BPM PITCH BEAT\" for every\n"
        "                         deck-state datagram as it leaves (the fields in seconds, whatever --position-unit),\n"
        "                         to replay what the viewer heard (bench/beat_clock_replay)\n"
        "  --help                 this text\n"
        "\n"
        "The tempo, pause and seek options may be given many times; AT counts from the first deck state,\n"
        "and events at the same time apply in the order given. A new track (--track-seconds) restarts\n"
        "its deck at position 0, playing, at the pitch it had then, and drops the events not yet due.\n"
        "A jump (a seek, a new track, the end of a track back to its start) changes the beat number\n"
        "but is not a beat, so the beat log has no line for it.");
}

// Handles the five options that shape the events deck's timeline. The parsers hand back an empty
// string for success, so `problem` serves as both flag and message. On false the reason has
// already been printed, and the caller only has to stop.
bool timelineOption (const juce::String& option, const juce::String& text, Options& o)
{
    using Kind = TimelineEvent::Kind;
    std::string problem;

    if (option == "--pitch")
    {
        problem = parsePitch (text.toStdString(), o.pitch);
    }
    else
    {
        // Whatever is not one of the first three names counts as a seek. This relies on parse()
        // passing in no other option; a new one needs its own case here, or its value is read as a
        // seek.
        const auto kind = option == "--tempo-change" ? Kind::tempoChange
            : option == "--tempo-ramp"               ? Kind::tempoRamp
            : option == "--pause"                    ? Kind::pause
                                                     : Kind::seek;
        TimelineEvent e;
        problem = parseTimelineEvent (kind, text.toStdString(), e);
        if (problem.empty())
            o.events.push_back (e);
    }

    if (problem.empty())
        return true;
    std::fprintf (stderr, "deck-sim: %s %s: %s\n", option.toRawUTF8(), text.toRawUTF8(), problem.c_str());
    return false;
}

bool bpmFieldOption (const juce::String& text, Options& o)
{
    if (text == "base" || text == "effective")
    {
        o.bpmField = text == "base" ? BpmField::base : BpmField::effective;
        return true;
    }
    std::fprintf (stderr, "deck-sim: --bpm-field wants base or effective\n");
    return false;
}

bool positionUnitOption (const juce::String& text, Options& o)
{
    // Units per second for each name, so 30 s goes out as 30000 with ms and as 1323000 with
    // samples. The 0 for none is the value that DeckFields takes as "no Position key".
    const std::pair<const char*, double> units[] { { "s", 1.0 }, { "ms", 1000.0 }, { "samples", 44100.0 }, { "none", 0.0 } };

    for (const auto& [name, unit] : units)
    {
        if (text == name)
        {
            o.fields.positionUnit = unit;
            return true;
        }
    }

    std::fprintf (stderr, "deck-sim: --position-unit wants s, ms, samples or none\n");
    return false;
}

// Reads the arguments from left to right, so a repeated single-value option keeps its last value,
// while timeline events add up. Returns false once a message is printed, and main turns that into
// exit status 2. The range checks come after the loop because some compare two options, which may
// arrive in either order.
bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Moves `i` on to the argument it returns, so the loop does not read that value as an
        // option. It takes the next argument whatever it looks like: "--port --rate" makes the
        // port the text "--rate", which reads as 0 and fails the range check below.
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
        else if (arg == "--chunks-per-second") o.chunksPerSecond = value().getDoubleValue();
        else if (arg == "--send-datagram") o.sendDatagram = value();
        else if (arg == "--events-deck") o.eventsDeck = value().getIntValue();
        else if (arg == "--pitch" || arg == "--tempo-change" || arg == "--tempo-ramp" || arg == "--pause" || arg == "--seek") { if (! timelineOption (arg, value(), o)) return false; }
        else if (arg == "--bpm-field") { if (! bpmFieldOption (value(), o)) return false; }
        else if (arg == "--position-unit") { if (! positionUnitOption (value(), o)) return false; }
        else if (arg == "--no-bpm") o.fields.bpm = false;
        else if (arg == "--jitter-ms") o.jitterMs = value().getDoubleValue();
        else if (arg == "--beat-log") o.beatLog = value();
        else if (arg == "--datagram-log") o.datagramLog = value();
        // clang-format on
        else
        {
            std::fprintf (stderr, "deck-sim: unknown option %s (see --help)\n", argv[i]);
            return false;
        }
    }

    // The jitter test is written as "not within range" so that a value that is not a number fails
    // as well; such a rate fails here too, through 1000 / rate. The rate is tested for 0 before
    // that division. At 30 Hz the jitter may be at most 33.3 ms. Two tracks are the least, as each
    // deck starts with its own.
    if (o.port < 1 || o.port > 65535 || o.requestPort < 1 || o.requestPort > 65535 || o.rate <= 0.0 || o.rate > 10000.0
        || o.columnsPerSecond < 1 || o.columnsPerSecond > 10000 || o.tracks < 2 || o.chunksPerSecond < 0.0
        || o.chunksPerSecond > 1.0e6 || ! (o.jitterMs >= 0.0 && o.jitterMs <= 1000.0 / o.rate))
    {
        std::fprintf (stderr, "deck-sim: a port, rate, resolution or jitter is out of range (the jitter at most one interval)\n");
        return false;
    }

    if (o.eventsDeck != 1 && o.eventsDeck != 2)
    {
        std::fprintf (stderr, "deck-sim: --events-deck wants 1 or 2\n");
        return false;
    }

    // Tracks change on deck 1, then deck 2, in turn: the events deck's first change drops its events.
    const auto firstChange = o.trackSeconds * o.eventsDeck;
    // With the default of 60 s, deck 1 changes track at 60 s and deck 2 at 120 s, so an event for
    // deck 2 at 120 s or later earns this warning. It is only a warning: the run goes ahead.
    if (o.trackSeconds > 0.0 && std::any_of (o.events.begin(), o.events.end(), [&] (const auto& e) { return e.at >= firstChange; }))
        std::fprintf (stderr, "deck-sim: deck %d gets a new track after about %g s (--track-seconds): its events from then on never happen\n",
                      o.eventsDeck, firstChange);

    // Only an address the user names explicitly takes the datagrams off this machine.
    if (o.targetGiven && ! o.target.startsWith ("127."))
        std::fprintf (stderr, "deck-sim: sending to %s, off this machine\n", o.target.toRawUTF8());

    return true;
}

// The way out for every datagram, whatever the mode. The socket is opened with broadcasting
// allowed, so --target can also be a broadcast address. Holds the options by reference and reads
// the target and pace from them at each send.
class Sender
{
public:
    explicit Sender (const Options& o) : options (o),
                                         socket (true) {}

    void send (const simDatagrams::Bytes& b)
    {
        socket.write (options.target, options.port, b.data(), (int) b.size());
    }

    /** Chunks at about 100 MB/s, which a receiver on the same machine keeps up with, or
        evenly at --chunks-per-second (deadlines from the count, so no error adds up). */
    void sendPaced (const std::vector<simDatagrams::Bytes>& datagrams)
    {
        const auto start = monotonicNanos();
        int64_t n = 0;
        for (const auto& d : datagrams)
        {
            // Datagram n is due n / rate after the first: at 1000 a second the third one (n = 2)
            // leaves at 2 ms. The first has no wait.
            if (options.chunksPerSecond > 0.0)
                sleepUntil (start + (int64_t) std::llround ((double) n * 1e9 / options.chunksPerSecond));
            send (d);
            // Twelve full datagrams of 8192 bytes are about 98 kB, and a pause of at least 1 ms
            // after them keeps the pace just under 100 MB/s.
            if (++n % 12 == 0 && options.chunksPerSecond <= 0.0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            // Checked after each datagram, so an interrupt does not have to wait for the rest of a
            // large file.
            if (stopRequested)
                return;
        }
    }

private:
    const Options& options;
    juce::DatagramSocket socket;
};

// One deck: its loaded track, the timeline that says what it plays, and the clock time at which
// that timeline's 0 lies. `timeline`, `startNanos` and `loggedUntil` all count from the same
// moment, so a new track has to replace the three together.
struct DeckPlayer
{
    int deck = 1;
    int trackIndex = 0;
    SynthTrack track;
    juce::String cacheName;
    DeckTimeline timeline;
    int64_t startNanos = 0;
    // -1 lies before the deck's start, so the first range asked of beatsBetween, which leaves out
    // its lower end, still takes in time 0.
    double loggedUntil = -1.0; // deck seconds up to which its beats are in the beat log

    // Subtracts as integers before converting, so the double holds only the time since the deck
    // started and not the whole clock reading, whose nanoseconds it could not always represent
    // exactly.
    double secondsAt (int64_t nanos) const { return (double) (nanos - startNanos) * 1e-9; }
    int64_t nanosAt (double seconds) const { return startNanos + (int64_t) std::llround (seconds * 1e9); }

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

    // The timeline knows only deck seconds; the step from clock time to deck time happens here.
    Deck state (int64_t nanos, BpmField bpmField) const { return deckStateAt (timeline, deck, secondsAt (nanos), bpmField); }
};

// Makes the track, writes its cache file and announces it with a track-info datagram, in that
// order, so the file has been written before the announcement goes out. The deck number must be
// set beforehand, since the datagram carries it. The timeline is left alone: the caller has to set
// it for the new track, and sends the file's chunks with sendFile().
void load (DeckPlayer& player, int index, const Options& o, Sender& sender)
{
    player.trackIndex = index;
    player.track = makeTrack (index, o.columnsPerSecond);
    player.cacheName = cacheFileNameFor (player.track.title);

    if (o.writeCacheFiles)
    {
        const auto folder = appFolders::waveformCache();
        folder.createDirectory();
        replaceFileAtomically (folder.getChildFile (player.cacheName), player.track.cacheFile.data(), player.track.cacheFile.size());
    }

    std::printf ("deck %d: \"%s\" by %s, %.0f BPM, %.0f s\n", player.deck, player.track.title.c_str(),
                 player.track.artist.c_str(), player.track.bpm, player.track.lengthSeconds);
    // Without the flush, output to a pipe or file would sit in the buffer while the program runs.
    std::fflush (stdout);
    sender.send (simDatagrams::trackInfo (player.meta()));
}

/** The beat log: one line per beat, flushed at once so a reader sees it while deck-sim runs. */
class BeatLog
{
public:
    // Takes ownership of `f`, which may be null when no log is wanted. A copy would close the same
    // file twice, so the class forbids copying.
    explicit BeatLog (std::FILE* f) : file (f) {}
    ~BeatLog()
    {
        if (file != nullptr)
            std::fclose (file);
    }

    bool isOpen() const noexcept { return file != nullptr; }

    struct Line
    {
        int64_t nanos;
        int deck, beat;
    };

    /** The beats of both decks up to `nanos` not logged yet, in time order. */
    std::vector<Line> beatsUntil (DeckPlayer (&decks)[2], int64_t nanos) const
    {
        // Although const for the log, this moves each deck's `loggedUntil` forward, so a beat is
        // handed out once and the caller has to write what it gets. With no file open the list is
        // empty, which also keeps write() from being called on a null file.
        std::vector<Line> lines;
        if (file == nullptr)
            return lines;
        for (auto& d : decks)
        {
            const auto until = d.secondsAt (nanos);
            for (const auto& b : d.timeline.beatsBetween (d.loggedUntil, until))
                lines.push_back ({ d.nanosAt (b.time), d.deck, b.number });
            // The mark only moves forward. The main loop asks up to the next deadline and later up
            // to the current time; if the second lay earlier, moving back would log the beats in
            // between twice.
            d.loggedUntil = std::max (d.loggedUntil, until);
        }
        // The loop above lists deck 1's beats and then deck 2's. The main loop waits for each
        // line's time in turn, so they have to be merged into one order.
        std::sort (lines.begin(), lines.end(), [] (const Line& a, const Line& b) { return a.nanos < b.nanos; });
        return lines;
    }

    // Needs an open file; isOpen() tells.
    void write (const Line& line)
    {
        std::fprintf (file, "%d %d %lld\n", line.deck, line.beat, (long long) line.nanos);
        std::fflush (file);
    }

private:
    std::FILE* file;
    JUCE_DECLARE_NON_COPYABLE (BeatLog)
};

// Sends the whole cache file before it returns, so the deck-state datagrams pause meanwhile; the
// main loop then skips the ticks it missed. Every call draws a fresh shuffle from `random`, so a
// repeated request brings the chunks in another order.
void sendFile (DeckPlayer& player, const Options& o, Sender& sender, std::mt19937& random)
{
    if (! o.sendCacheFiles)
        return;

    auto datagrams = simDatagrams::chunks (player.cacheName.toStdString(), player.track.cacheFile);
    sender.sendPaced (simDatagrams::shuffledWithDuplicates (std::move (datagrams), random));
}

// Characters that are not hex digits are skipped, so "82 01" and "8201" both give two bytes.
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

    BeatLog beatLog (o.beatLog.isEmpty() ? nullptr : std::fopen (o.beatLog.toRawUTF8(), "w"));
    if (o.beatLog.isNotEmpty() && ! beatLog.isOpen())
    {
        std::fprintf (stderr, "deck-sim: cannot write the beat log %s\n", o.beatLog.toRawUTF8());
        return 2;
    }

    std::unique_ptr<std::FILE, int (*) (std::FILE*)> datagramLog (o.datagramLog.isEmpty() ? nullptr : std::fopen (o.datagramLog.toRawUTF8(), "w"),
                                                                  [] (std::FILE* f) { return f != nullptr ? std::fclose (f) : 0; });
    if (o.datagramLog.isNotEmpty() && datagramLog == nullptr)
    {
        std::fprintf (stderr, "deck-sim: cannot write the datagram log %s\n", o.datagramLog.toRawUTF8());
        return 2;
    }

    // The handler only sets the flag, so main ends by returning. That runs the destructors, which
    // close the logs and write out what is still buffered.
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    prctl (PR_SET_TIMERSLACK, 1UL); // wake at the deadline, not up to 50 us after it
    Sender sender (o);
    // A fixed seed: the same options and the same sequence of sends give the same shuffles, and
    // --flood the same datagrams, on each run.
    std::mt19937 random (20261213u);
    std::mt19937 lateness (20261214u); // apart, so the files' shuffles stay as they were
    std::uniform_real_distribution<double> jitter (0.0, 1.0);

    // The three modes that send something and exit come before any deck is loaded or the request
    // port is bound. If several are given, the first in this order wins: --send-datagram,
    // --send-file, --flood.
    if (o.sendDatagram.isNotEmpty())
    {
        sender.send (fromHex (o.sendDatagram));
        return 0;
    }

    if (o.sendFile.isNotEmpty())
    {
        juce::MemoryBlock data;
        // A relative path is taken from the working directory; an absolute one is used as it
        // stands.
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (o.sendFile));
        if (! file.loadFileAsData (data))
        {
            std::fprintf (stderr, "deck-sim: cannot read %s\n", o.sendFile.toRawUTF8());
            return 1;
        }
        const simDatagrams::Bytes bytes (static_cast<const uint8_t*> (data.getData()),
                                         static_cast<const uint8_t*> (data.getData()) + data.getSize());
        // Unlike a deck's cache file, this one goes out in index order with no chunk repeated.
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
    // JUCE takes an empty address as "all interfaces". A failed bind is reported but does not end
    // the run, since the decks can play without requests.
    if (! requests.bindToPort (o.requestPort, o.listenAddress == "0.0.0.0" ? juce::String() : o.listenAddress))
        std::fprintf (stderr, "deck-sim: cannot listen on %s:%d; requests go unanswered\n",
                      o.listenAddress.toRawUTF8(), o.requestPort);

    DeckPlayer decks[2];
    // Numbered before load(), which already sends the number in the track info.
    decks[0].deck = 1;
    decks[1].deck = 2;
    load (decks[0], 0, o, sender);
    load (decks[1], 1, o, sender);
    sendFile (decks[0], o, sender, random);
    sendFile (decks[1], o, sender, random);

    // deck time 0 is when deck state starts going out; the first two tracks start part-way in
    const auto start = monotonicNanos();
    const double startPositions[] = { 30.0, 75.0 };
    for (auto& d : decks)
    {
        // Only the events deck gets the pitch and events from the command line; the other one
        // plays steadily at pitch 0.
        const auto isEventsDeck = d.deck == o.eventsDeck;
        d.startNanos = start;
        d.timeline = DeckTimeline (d.track.bpm, d.track.lengthSeconds, startPositions[d.deck - 1],
                                   isEventsDeck ? o.pitch : 0.0, isEventsDeck ? o.events : std::vector<TimelineEvent>());
    }

    /** Waits up to `milliseconds` for a request and answers it; the socket wait's result. */
    const auto answerRequest = [&] (int milliseconds) {
        // 1 means a datagram is waiting, 0 that the time ran out, and a negative value an error.
        const auto ready = requests.waitUntilReady (true, milliseconds);
        if (ready != 1)
            return ready;
        // Larger than the one byte of a request on purpose: a longer datagram then reads as more
        // than 1 byte and is ignored, where a one-byte buffer would cut it down to something that
        // might match.
        uint8_t buffer[16];
        const auto n = requests.read (buffer, sizeof (buffer), false);
        if (n == 1 && buffer[0] == (uint8_t) DatagramType::request)
        {
            // Both track infos go first, as they are small and the files can take a while.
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
        // With 33.4 ms left the socket wait is 32 ms, and the last 1.4 ms or so are slept
        // precisely. Above 2 ms the wait is at least 1 ms, so the loop never spins on a wait of 0.
        // After a request is answered, the time left is worked out again. A socket error leaves
        // the loop, and the remainder is simply slept.
        for (auto left = until - monotonicNanos(); left > 2000000 && ! stopRequested; left = until - monotonicNanos())
            if (answerRequest ((int) (left / 1000000) - 1) < 0)
                break;
        if (! stopRequested)
            sleepUntil (until);
    };

    // Datagrams go out at start + n / rate: deadlines from the count, so no error adds up.
    const auto deadline = [&] (int64_t n) { return start + (int64_t) std::llround ((double) n * 1e9 / o.rate); };
    const auto trackChangeNanos = (int64_t) std::llround (o.trackSeconds * 1e9);
    auto nextTrackChange = start + trackChangeNanos;
    int64_t tick = 0;
    // Tracks 0 and 1 are already on the decks. With six tracks the next ones are 2, 3, 4, 5, 0 and
    // so on.
    int nextTrack = 2;
    // An index into `decks`, not a deck number.
    int changeDeck = 0;

    while (! stopRequested)
    {
        // One reading serves both decks' states, the beat log and the track change, so they all
        // describe the same moment.
        const auto now = monotonicNanos();

        if (o.duration > 0.0 && (double) (now - start) >= o.duration * 1e9)
            break;

        // Each deck's state as it stands now, sent at once or up to --jitter-ms later, as a
        // sender that reads its decks and sends from another thread would.
        simDatagrams::Bytes states[2];
        Deck records[2];
        int64_t sendAt[2] {};
        for (int i = 0; i < 2; ++i)
        {
            records[i] = decks[i].state (now, o.bpmField);
            states[i] = simDatagrams::deckState (records[i], o.fields);
            // Milliseconds times 1e6 are nanoseconds: 10 ms and a draw of 0.25 give 2500000 ns.
            // The state was taken at `now` and is not refreshed, so the lateness shows up at the
            // receiver.
            sendAt[i] = now + (o.jitterMs > 0.0 ? (int64_t) std::llround (o.jitterMs * 1e6 * jitter (lateness)) : 0);
        }
        // The earlier one first: sleeping for the later one before it would hold the other back.
        // On a tie, and so always without jitter, deck 1 leads.
        for (const int i : sendAt[0] <= sendAt[1] ? std::array<int, 2> { 0, 1 } : std::array<int, 2> { 1, 0 })
        {
            if (o.jitterMs > 0.0)
                sleepUntil (sendAt[i]);
            sender.send (states[i]);
            if (datagramLog != nullptr)
            {
                const auto& d = records[i];
                // The time is read after the send, so it includes the jitter. A field left out of
                // the datagram is logged as 0, and 17 digits bring a double back exactly. The
                // lines are not flushed one by one, so the last ones reach the file when it is
                // closed.
                std::fprintf (datagramLog.get(), "%d %lld %.17g %.17g %.17g %.17g %.17g %d\n", d.deck, (long long) monotonicNanos(),
                              d.normalizedPosition, o.fields.positionUnit > 0.0 ? d.position : 0.0, d.length,
                              o.fields.bpm ? d.bpm : 0.0, d.pitch, d.beat);
            }
        }

        // beats that passed while deck-sim was busy, before a new track replaces a timeline
        for (const auto& line : beatLog.beatsUntil (decks, now))
            beatLog.write (line);

        if (o.trackSeconds > 0.0 && now >= nextTrackChange)
        {
            auto& d = decks[changeDeck];
            load (d, nextTrack++ % o.tracks, o, sender);
            // Has to come before `startNanos` changes, because secondsAt() must still give the old
            // timeline's time for the pitch to carry over. load() has already replaced the track,
            // so the tempo and length are the new ones.
            d.timeline = d.timeline.withNewTrack (d.secondsAt (now), d.track.bpm, d.track.lengthSeconds);
            d.startNanos = now;
            // Deck time starts again from 0. An old mark of 60 would keep the new track's first 60
            // seconds of beats out of the log.
            d.loggedUntil = -1.0;
            sendFile (d, o, sender, random);
            changeDeck = 1 - changeDeck;
            // Counted from this change and not from when it was due, so a late change does not
            // shorten the next track's turn.
            nextTrackChange = now + trackChangeNanos;
        }

        // Late by a whole tick or more (a file was sent): skip the missed ones rather than burst.
        ++tick;
        const auto late = monotonicNanos();
        // At 30 Hz, 2 s after the start with tick 31 next, this jumps straight to about 60. The
        // max keeps rounding from moving the count back.
        if (deadline (tick) <= late)
            tick = std::max (tick, (int64_t) ((double) (late - start) * o.rate * 1e-9));
        // The jump rounds down and can land on a deadline already past; this steps on until the
        // next one is truly ahead.
        while (deadline (tick) <= late)
            ++tick;

        // each beat goes into the log as its time passes
        for (const auto& line : beatLog.beatsUntil (decks, deadline (tick)))
        {
            // Requests are still answered during these waits. beatsUntil() has already marked the
            // beats as logged, so after an interrupt the rest of them are not written.
            waitUntil (line.nanos);
            if (stopRequested)
                break;
            beatLog.write (line);
        }
        waitUntil (deadline (tick));
    }

    return 0;
}
