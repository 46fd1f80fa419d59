#pragma once

#include "OverlayServer.h"
#include "feed/DeckFeed.h"
#include "feed/DeckFeed.h"
#include "feed/DeckWatch.h"
#include "feed/FeedWaiter.h"
#include "outputs/setlist/NowPlaying.h"
#include "outputs/setlist/SetList.h"
#include "outputs/setlist/SetListFile.h"
#include "platform/ThreadContract.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

/** The now-playing overlay and the set list: a thread of its own reads the deck feed, decides
    the now-playing deck and the set list's entries, writes the set list and nowplaying.txt,
    publishes the routes' texts to the server and sends the WebSocket's messages (beats at
    the times the beat schedule gives, as the OSC output's). It sleeps until the feed
    publishes or its next message is due (a beat, the times, a ping, a set-list entry), so a
    track change reaches the browsers as soon as the receiver publishes it.

    apply() and problem() belong to the message thread. Nothing here touches the receiver or
    the views, and the receiver never waits on this thread or on the disk.
*/
class Overlay
{
public:
    struct Settings
    {
        bool enabled = false;
        std::string address = "127.0.0.1";
        int port = 17380;
        double historyMinSeconds = 30.0;

        bool sameServer (const Settings& o) const { return enabled == o.enabled && address == o.address && port == o.port; }
    };

    struct Files
    {
        juce::File setListFolder; // history/YYYY-MM-DD.csv inside
        juce::File nowPlaying;
    };

    /** `files`' set list is named after the local date now: the day the viewer started. */
    Overlay (std::shared_ptr<const DeckFeed> feed, Files files);
    ~Overlay();

    /** Message thread: starts, restarts or stops the server and the thread. */
    void apply (const Settings& settings);

    /** Message thread: why the server is not serving though it should (empty while it serves
        or is off). */
    juce::String problem() const
    {
        TVL_ASSERT_MESSAGE_THREAD
        return juce::String::fromUTF8 (lastProblem.c_str());
    }


    static constexpr double timeEverySeconds = 0.25;
    static constexpr double fileRetrySeconds = 0.25; // nowplaying.txt that could not be written

private:
    void run();
    void stopThread();

    std::shared_ptr<const DeckFeed> feed;
    const Files files;
    const SetListFile setListFile;
    OverlayServer server;
    Settings settings;
    std::string lastProblem;

    // the thread's own, kept across restarts of the server
    SetList setList { 30.0 };
    NowPlaying nowPlaying;
    std::string nowPlayingWritten;
    bool nowPlayingEverWritten = false;

    std::atomic<double> minSeconds { 30.0 };
    FeedWaiter waiter { *feed };
    std::atomic<bool> stopping { false };
    std::thread thread;

    Overlay (const Overlay&) = delete;
    Overlay& operator= (const Overlay&) = delete;
};
