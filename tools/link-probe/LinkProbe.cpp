// link-probe: an Ableton Link peer for tests and benchmarks. It joins the session (with
// start/stop sync) and tells, in lines on standard output, how many other peers there are
// and what the session's tempo and beat are, in CLOCK_MONOTONIC seconds (the clock of
// deck-sim's beat log and of the viewer), converting to Link's own clock itself.
//
// Only ever run it where nothing leaves the machine (a private network namespace): Link
// looks for peers by multicast on every interface.
#include "platform/MonotonicClock.h"

#include <ableton/Link.hpp>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace
{
constexpr double quantum = 4.0;

std::atomic<bool> stopRequested { false };
std::mutex outputMutex;

void onSignal (int) { stopRequested = true; }

void usage()
{
    std::puts (
        "link-probe: an Ableton Link peer that reports the session, for tests.\n"
        "\n"
        "Usage: link-probe [--tempo BPM] [--watch] [--seconds S]\n"
        "  --tempo BPM   the tempo it starts with (default 120)\n"
        "  --watch       print a \"timeline\" line each time the session's tempo, beat or play\n"
        "                state changes (looked at every millisecond)\n"
        "  --seconds S   quit after S seconds (default: at the end of standard input)\n"
        "\n"
        "Commands on standard input, one a line:\n"
        "  at T          answers \"at T PEERS TEMPO BEAT PHASE PLAYING\": the session at monotonic time T\n"
        "  now           the same at the current time\n"
        "  tempo BPM     sets the session's tempo now; answers \"tempo-set BPM T\"\n"
        "  quit\n"
        "Lines it prints by itself: \"peers N\" when the number of other peers changes, and with\n"
        "--watch \"timeline T TEMPO BEAT PLAYING\": from monotonic time T on, the session's beat\n"
        "at a time t is BEAT + (t - T) * TEMPO / 60 (quantum 4: beat 0 mod 4 starts a bar).\n"
        "Times are CLOCK_MONOTONIC seconds.");
}

/** Link's clock less the monotonic one, read back to back (the two drift apart). */
double linkMinusMonotonic (const ableton::Link& link)
{
    const auto before = monotonicSeconds();
    const auto linkNow = (double) link.clock().micros().count() * 1.0e-6;
    const auto after = monotonicSeconds();
    return linkNow - 0.5 * (before + after);
}

std::chrono::microseconds linkTimeOf (const ableton::Link& link, double monotonic)
{
    return std::chrono::microseconds (std::llround ((monotonic + linkMinusMonotonic (link)) * 1.0e6));
}

void printLine (const char* format, ...) __attribute__ ((format (printf, 1, 2)));

void printLine (const char* format, ...)
{
    const std::lock_guard<std::mutex> lock (outputMutex);
    va_list args;
    va_start (args, format);
    std::vfprintf (stdout, format, args);
    va_end (args);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

void answerAt (ableton::Link& link, double t)
{
    const auto state = link.captureAppSessionState();
    const auto at = linkTimeOf (link, t);
    printLine ("at %.6f %d %.6f %.6f %.6f %d", t, (int) link.numPeers(), state.tempo(), state.beatAtTime (at, quantum),
               state.phaseAtTime (at, quantum), state.isPlaying() ? 1 : 0);
}

/** Prints the session whenever it changes by more than its clock conversion's jitter. */
void watch (ableton::Link& link, bool printTimeline)
{
    int lastPeers = -1;
    double lastTempo = 0.0, lastBeat = 0.0, lastTime = 0.0;
    bool lastPlaying = false, any = false;

    while (! stopRequested)
    {
        const auto peers = (int) link.numPeers();

        if (peers != lastPeers)
        {
            printLine ("peers %d", peers);
            lastPeers = peers;
        }

        if (printTimeline)
        {
            const auto state = link.captureAppSessionState();
            const auto now = monotonicSeconds();
            const auto beat = state.beatAtTime (linkTimeOf (link, now), quantum);
            const auto tempo = state.tempo();
            const auto expected = lastBeat + (now - lastTime) * lastTempo / 60.0;

            if (! any || tempo != lastTempo || state.isPlaying() != lastPlaying || std::abs (beat - expected) > 1.0e-4)
            {
                printLine ("timeline %.6f %.6f %.6f %d", now, tempo, beat, state.isPlaying() ? 1 : 0);
                lastTempo = tempo;
                lastBeat = beat;
                lastTime = now;
                lastPlaying = state.isPlaying();
                any = true;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

/** The next line of standard input; false at its end or once a stop is requested (polled,
    so a signal or the deadline ends the wait). */
bool nextLine (std::string& pending, std::string& line)
{
    for (;;)
    {
        if (const auto end = pending.find ('\n'); end != std::string::npos)
        {
            line = pending.substr (0, end);
            pending.erase (0, end + 1);
            return true;
        }

        if (stopRequested)
            return false;

        pollfd in { STDIN_FILENO, POLLIN, 0 };
        if (::poll (&in, 1, 50) <= 0)
            continue;

        char buffer[4096];
        const auto got = ::read (STDIN_FILENO, buffer, sizeof (buffer));

        if (got <= 0)
        {
            line = pending;
            pending.clear();
            return ! line.empty();
        }

        // a line longer than any command is cut off rather than kept growing
        pending.append (buffer, (std::size_t) got);
        if (pending.size() > 65536)
            pending.erase (0, pending.size() - 4096);
    }
}
} // namespace

int main (int argc, char** argv)
{
    double tempo = 120.0;
    bool printTimeline = false;
    double seconds = -1.0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&]() -> double {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "%s needs a value\n", arg.c_str());
                std::exit (2);
            }
            return std::atof (argv[++i]);
        };

        if (arg == "--help" || arg == "-h")
        {
            usage();
            return 0;
        }
        else if (arg == "--tempo")
            tempo = value();
        else if (arg == "--watch")
            printTimeline = true;
        else if (arg == "--seconds")
            seconds = value();
        else
        {
            std::fprintf (stderr, "unknown option %s (--help)\n", arg.c_str());
            return 2;
        }
    }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    ableton::Link link (tempo);
    link.enableStartStopSync (true);
    link.enable (true);

    std::thread watcher ([&] { watch (link, printTimeline); });

    std::thread timer;
    if (seconds >= 0.0)
        timer = std::thread ([seconds] {
            const auto end = monotonicSeconds() + seconds;
            while (! stopRequested && monotonicSeconds() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            stopRequested = true;
        });

    std::string pending, line;
    while (nextLine (pending, line))
    {
        char command[16] = {};
        double number = 0.0;
        const auto fields = std::sscanf (line.c_str(), "%15s %lf", command, &number);

        if (fields >= 1 && std::strcmp (command, "quit") == 0)
            break;
        else if (fields >= 1 && std::strcmp (command, "now") == 0)
            answerAt (link, monotonicSeconds());
        else if (fields == 2 && std::strcmp (command, "at") == 0 && std::isfinite (number))
            answerAt (link, number);
        else if (fields == 2 && std::strcmp (command, "tempo") == 0 && number >= 20.0 && number <= 999.0)
        {
            auto state = link.captureAppSessionState();
            const auto now = monotonicSeconds();
            state.setTempo (number, linkTimeOf (link, now));
            link.commitAppSessionState (state);
            printLine ("tempo-set %.6f %.6f", number, now);
        }
        else if (fields >= 1)
            printLine ("error %s", line.c_str());
    }

    // without --seconds the end of input ends it; with it, the time does
    if (seconds >= 0.0)
        while (! stopRequested)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

    stopRequested = true;
    watcher.join();
    if (timer.joinable())
        timer.join();
    link.enable (false);
    return 0;
}
