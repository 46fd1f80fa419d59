#include "Overlay.h"

#include "OverlayPage.h"
#include "OverlayText.h"
#include "outputs/setlist/SetListText.h"
#include "platform/AtomicFile.h"
#include "platform/MonotonicClock.h"

#include <cmath>
#include <ctime>
#include <vector>

namespace
{
// a deadline made by adding to a time is tested by subtracting from one: a hair after it
constexpr double roundingMargin = 1.0e-6;

// what makes a state message due: a track, a play state, the selection, the shown BPM
struct Shown
{
    int selected = -1, now = -1;
    std::array<uint64_t, 2> generation {};
    std::array<bool, 2> playing {};
    std::array<long, 2> bpmTenths {};
    uint64_t entriesAdded = 0; // the list stays at its length once full

    /** All but the BPM: a tempo that moves (a pitch ridden by hand) would otherwise send the
        whole state, history and all, at every datagram. */
    bool sameTracks (const Shown& o) const
    {
        return selected == o.selected && now == o.now && generation == o.generation && playing == o.playing && entriesAdded == o.entriesAdded;
    }
};
} // namespace

Overlay::Overlay (std::shared_ptr<const DeckFeed> deckFeed, Files f)
    : feed (std::move (deckFeed)),
      files (std::move (f)),
      setListFile (files.setListFolder),
      server (overlayPage())
{
    // the routes go on with today's list after a restart
    setList.restore (setListFile.load (SetList::kept));
    // a new client's first state left waiting is sent by this thread's next pass
    server.onBacklog = [this] { waiter.wake(); };
}

Overlay::~Overlay()
{
    stopThread();
    server.stop();
}

void Overlay::apply (const Settings& next)
{
    TVL_ASSERT_MESSAGE_THREAD
    minSeconds.store (next.historyMinSeconds);
    waiter.wake();
    const auto restart = ! next.sameServer (settings) || (next.enabled && ! server.running());
    settings = next;

    if (! restart)
        return;

    stopThread();
    server.stop();
    lastProblem.clear();

    if (! settings.enabled)
        return;

    lastProblem = server.start (settings.address, settings.port);

    if (! lastProblem.empty())
        return;

    stopping.store (false);
    thread = std::thread ([this] { run(); });
}

void Overlay::stopThread()
{
    stopping.store (true);
    waiter.wake();

    if (thread.joinable())
        thread.join();
}

void Overlay::run()
{
    const auto sender = waiter.enter ("overlay");

    struct DeckRead
    {
        DeckWatch watch;
        uint64_t generation = 0;
        std::string title, artist, album;
    };

    std::array<DeckRead, 2> decks;
    std::array<DeckView, 2> views;
    std::string historyJson = overlayText::historyJson (setList.latest());
    std::string csv = setListText::csvDocument (setList.latest());
    Shown shown;
    uint64_t entriesAdded = 0;
    // Both decks' time messages go together, and where they can with a beat: a beat half
    // their interval after the last takes them along, and they wait up to half an interval
    // for a beat the schedules hold. Fewer writes for every client, about four a second.
    double lastTimes = -1.0e9;
    double nextBeatAt = 1.0e300; // the earliest beat the schedules held at the last pass
    double nextPublish = 0.0;
    double nextBpmState = 0.0;
    uint64_t publishedGeneration = ~uint64_t {}; // the feed's, when the routes' texts were made
    double retryFileAt = FeedWaiter::never;

    for (int i = 0; i < 2; ++i)
    {
        auto& d = decks[(std::size_t) i];
        // beats from before this start are not sent again
        d.watch.start (*feed, i + 1);
        // woken by each publication, a beat on its datagram's arrival goes at once
        d.watch.beats.setEventDelaySeconds (0.0);
    }

    while (! stopping.load())
    {
        const auto generation = waiter.look();
        const auto now = monotonicSeconds();
        const auto wall = (int64_t) std::time (nullptr);
        setList.setMinSeconds (minSeconds.load());

        const auto selected = feed->selectedDeck();
        std::array<bool, 2> playing {};
        auto historyChanged = false;
        std::vector<PlayedTrack> newEntries;
        std::vector<std::string> messages; // this pass's, sent together
        std::array<bool, 2> timeKnown {};

        for (int i = 0; i < 2; ++i)
        {
            const auto deck = i + 1;
            auto& d = decks[(std::size_t) i];
            auto& v = views[(std::size_t) i];
            const auto news = d.watch.look (*feed);
            const auto& state = news.state;

            if (news.trackChanged)
            {
                d.generation = d.watch.trackGeneration();
                d.title = news.texts ? news.texts->title : std::string();
                d.artist = news.texts ? news.texts->artist : std::string();
                d.album = news.texts ? news.texts->album : std::string();
            }

            playing[(std::size_t) i] = state.datagrams > 0 && state.clock.playing;
            v = { deck, d.title, d.artist, d.album, std::isfinite (state.sent.bpm) ? state.sent.bpm : 0.0, state.elapsed, state.left, playing[(std::size_t) i], state.beat };

            SetList::DeckSample sample { d.generation, d.title, d.artist, d.album, v.bpm, v.playing };

            if (auto entry = setList.update (deck, sample, now, wall))
            {
                historyChanged = true;
                ++entriesAdded;
                newEntries.push_back (*entry);
            }

            timeKnown[(std::size_t) i] = v.playing && state.timeKnown;
        }

        const auto appendTimes = [&] (std::vector<std::string>& out, double at) {
            for (std::size_t i = 0; i < 2; ++i)
                if (timeKnown[i])
                {
                    out.push_back (overlayText::timeMessage (views[i].deck, views[i].elapsed, views[i].remaining));
                    lastTimes = at;
                }
        };

        const auto nowDeck = nowPlaying.update (selected, playing);

        if (historyChanged)
        {
            const auto list = setList.latest();
            historyJson = overlayText::historyJson (list);
            csv = setListText::csvDocument (list);
        }

        const auto line = nowDeck == 0 ? std::string() : setListText::nowPlayingLine (views[(std::size_t) nowDeck - 1].title, views[(std::size_t) nowDeck - 1].artist);

        Shown next;
        next.selected = selected;
        next.now = nowDeck;
        next.entriesAdded = entriesAdded;

        for (std::size_t i = 0; i < 2; ++i)
        {
            next.generation[i] = decks[i].generation;
            next.playing[i] = playing[i];
            next.bpmTenths[i] = std::lround (views[i].bpm * 10.0);
        }

        // a BPM change alone goes out once a second at most
        const auto changed = ! next.sameTracks (shown) || (next.bpmTenths != shown.bpmTenths && now >= nextBpmState);

        // the texts change only with the feed: with no news they stand as published
        if (changed || (now >= nextPublish && generation != publishedGeneration))
        {
            publishedGeneration = generation;
            // the routes' texts: at each change, and four times a second for the times
            auto bodies = std::make_shared<OverlayServer::Bodies>();
            bodies->history = historyJson;
            bodies->csv = csv;
            bodies->nowPlaying = line;
            bodies->state = overlayText::stateJson (selected, nowDeck, views[0], views[1], {});
            // the history goes in whole without encoding it again
            bodies->state.resize (bodies->state.size() - std::string ("[]}").size());
            bodies->state += historyJson + "}";
            server.publish (bodies);
            nextPublish = now + timeEverySeconds;

            if (changed)
            {
                messages.insert (messages.begin(), overlayText::stateMessage (bodies->state));
                nextBpmState = now + 1.0;
                shown = next;
            }
        }

        const auto sinceTimes = now - lastTimes;
        const auto beatComing = nextBeatAt <= lastTimes + 1.5 * timeEverySeconds;

        if (sinceTimes >= 1.5 * timeEverySeconds || (sinceTimes >= timeEverySeconds && ! beatComing)
            || (! messages.empty() && sinceTimes >= timeEverySeconds / 2))
            appendTimes (messages, now);

        if (! messages.empty())
            server.broadcast (messages);

        // the disk after the messages: a flush takes milliseconds the browsers need not wait
        for (const auto& entry : newEntries)
            setListFile.append (entry);

        if (line != nowPlayingWritten || ! nowPlayingEverWritten)
        {
            // tried again at the next pass when it fails
            if (files.nowPlaying.getParentDirectory().createDirectory() && replaceFileAtomically (files.nowPlaying, line.data(), line.size()))
            {
                nowPlayingWritten = line;
                nowPlayingEverWritten = true;
                retryFileAt = FeedWaiter::never;
            }
            else
            {
                retryFileAt = now + fileRetrySeconds;
            }
        }

        // what the sockets did not take at once, and the pings
        auto wake = std::min (server.service (now), retryFileAt);

        // the beats at their times
        std::vector<std::string> beatMessages;
        nextBeatAt = 1.0e300;

        for (int i = 0; i < 2; ++i)
        {
            auto& d = decks[(std::size_t) i];
            const auto clock = feed->clockOf (i + 1);
            ScheduledBeat beat;

            for (int sent = 0; d.watch.beats.next (clock, monotonicSeconds(), beat); ++sent)
            {
                if (beat.sendAt > monotonicSeconds())
                {
                    wake = std::min (wake, beat.sendAt);
                    nextBeatAt = std::min (nextBeatAt, beat.sendAt);
                    break;
                }

                if (sent == BeatSchedule::capacity)
                {
                    // more due at once than a pass sends (after a stall): the rest soon after
                    wake = std::min (wake, monotonicSeconds() + OverlayServer::busyRetrySeconds);
                    break;
                }

                beatMessages.push_back (overlayText::beatMessage (i + 1, beat.beat));
                d.watch.beats.sent (beat);
            }
        }

        if (! beatMessages.empty())
        {
            if (const auto at = monotonicSeconds(); at >= lastTimes + timeEverySeconds / 2)
                appendTimes (beatMessages, at);

            server.broadcast (beatMessages);
        }

        // the routes' texts a quarter of a second after news that did not change them
        if (generation != publishedGeneration)
            wake = std::min (wake, nextPublish);

        // a BPM change held back goes once its second is over
        if (next.bpmTenths != shown.bpmTenths)
            wake = std::min (wake, nextBpmState);

        // the times: on their own after an interval, or with a beat due within half a one more
        if (timeKnown[0] || timeKnown[1])
            wake = std::min (wake, lastTimes + (nextBeatAt <= lastTimes + 1.5 * timeEverySeconds ? 1.5 : 1.0) * timeEverySeconds + roundingMargin);

        for (int deck = 1; deck <= 2; ++deck)
            wake = std::min (wake, setList.entersAt (deck) + roundingMargin);

        waiter.waitUntil (wake);
    }
}
