#pragma once

#include "OscSendQueue.h"
#include "OscTargets.h"
#include "feed/DeckFeed.h"
#include "feed/FeedWaiter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** OSC over UDP to the targets of oscTargets: beats, tempo, tracks, play state, time and the
    selected deck, read from the deck feed (OscMessages.h has the messages).

    One sender thread of its own, real-time where the audio threads are allowed it, sleeps
    until the feed publishes or its next message is due (a beat at the time BeatSchedule
    gives, a time message, a held tempo): a beat on its datagram's arrival goes as soon as
    the receiver publishes it. Each message is one datagram, sent when it is due on a
    connected socket per target, so that a target whose port is closed shows it (the
    kernel's ICMP port-unreachable comes back as ECONNREFUSED); such a target gets nothing
    for `refusedHoldSeconds`, then is tried again. Each target has a bounded queue for what
    its socket does not take at once. No thread runs while there is no target. */
class OscOutput
{
public:
    explicit OscOutput (std::shared_ptr<const DeckFeed> feed);
    ~OscOutput();

    /** Message thread. New targets (the text of oscTargets) restart the sender, which then
        sends each deck's track, play state and tempo again; the offset (milliseconds, moves
        "/beat" and "/deck/N/beat" only) applies at once. */
    void apply (const std::string& targets, double offsetMs);

    /** Message thread: the entries skipped, "entry (why)": those that do not parse at once,
        those that do not resolve once the sender has looked them up. */
    std::vector<std::string> skipped() const;

    /** Targets the sender sends to. */
    int activeTargets() const noexcept { return active.load(); }

    struct Counters
    {
        uint64_t sent = 0;    // datagrams, over all targets
        uint64_t dropped = 0; // for room in a full queue
        uint64_t refused = 0; // not sent while their target refused
    };

    Counters counters() const noexcept { return { sentCount.load(), droppedCount.load(), refusedCount.load() }; }

    static constexpr double busyRetrySeconds = 0.002; // a full socket buffer, or more beats than a pass sends
    static constexpr double refusedHoldSeconds = 1.0;
    static constexpr double timeInterval = 0.1; // "/deck/N/time" while a deck plays

private:
    struct Target;

    void start (const OscTargetList& list);
    void stop();
    void run (OscTargetList list);
    void publishSkipped (std::vector<std::string> entries);

    std::shared_ptr<const DeckFeed> feed;
    std::string targetsText;
    std::atomic<double> offsetSeconds { 0.0 };

    mutable std::mutex skippedMutex;
    std::vector<std::string> skippedEntries;

    FeedWaiter waiter { *feed };
    std::atomic<bool> stopping { false };
    std::atomic<int> active { 0 };
    std::atomic<uint64_t> sentCount { 0 }, droppedCount { 0 }, refusedCount { 0 };
    std::thread thread;

    OscOutput (const OscOutput&) = delete;
    OscOutput& operator= (const OscOutput&) = delete;
};
