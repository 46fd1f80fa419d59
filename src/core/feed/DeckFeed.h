#pragma once

#include "beatclock/DeckClocks.h"
#include "beatclock/DeckMotion.h"
#include "beatclock/DeckObservation.h"
#include "platform/SeqlockValue.h"
#include "platform/ThreadContract.h"
#include "protocol/Meta.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

/** One deck as the outputs read it: the latest deck-state datagram's fields as sent, and
    the beat clock's and the motion's view of it as that datagram left them. A plain value,
    copied whole. */
struct DeckSnapshot
{
    DeckObservation sent;       // the latest datagram's fields as sent (the BPM field...), with its arrival
    BeatClockState clock;       // the deck's beat clock after it, with the core's one playing/stopped
                                // decision (DeckFeed::clockOf: the clock as it stands now)
    DeckMotionState motion;     // where the deck's position is heading
    uint64_t datagrams = 0;     // deck-state datagrams seen; 0: none yet, nothing else is meaningful
    int32_t beat = 0;           // the latest beat number 1..4 sent (0 before any)
    double beatChangedAt = 0.0; // arrival of the datagram that changed it
    uint64_t beatChanges = 0;   // counts the changes: a reader sees each once
    bool beatStanding = false;  // the latest change came with the deck standing still (a track loaded,
                                // a seek, its first datagram): no beat went by
    bool timeKnown = false;     // the track's length in seconds is known: `elapsed` and `left` mean something
    double elapsed = 0.0;       // seconds into the track
    double left = 0.0;          // seconds to its end
};

/** The texts of the track on one deck; never changed once published. */
struct TrackTexts
{
    std::string title;
    std::string artist;
    std::string album;
};

/** What every output (OSC, the overlay server) reads, for decks 1 and 2: published from the
    receiver thread as datagrams arrive, read from any thread without waiting on the writer.

    Numbers go through a SeqlockValue per deck. Texts are an immutable TrackTexts behind a
    short lock that only copies a pointer; the generation, an atomic, moves only when the
    texts really change, so a reader takes the lock only then.

    A reader sleeps until something changes with waitForChange(): the feed's generation moves
    at every publication, and the publisher makes a system call only while someone sleeps. */
class DeckFeed
{
public:
    DeckFeed (const DeckClocks& clocks, const DeckMotions& motions) noexcept : deckClocks (clocks), deckMotions (motions) {}

    //==============================================================================
    /** Receiver thread: one deck-state datagram of deck 1 or 2, after the beat clocks saw it. */
    void observeDeck (int deck, const DeckObservation& observation);

    /** Receiver thread: one track-info record; decks other than 1 and 2 are ignored. Texts
        equal to the current ones change nothing. */
    void observeTrack (const Meta& meta);

    /** The receiver's run has ended; the next one's thread takes over. */
    void releaseReceiverThread() noexcept { receiverThread.release(); }

    /** Message thread (any one thread): 1 or 2, 0 for none. */
    void setSelectedDeck (int deck) noexcept;

    //==============================================================================
    // Any thread, never waiting on the receiver.
    int selectedDeck() const noexcept { return selected.load(); }

    /** Moves at every publication: a deck state, new texts, another selected deck. Read it
        before reading what changed: a publication in between only costs a wait that returns
        at once. */
    uint64_t generation() const noexcept { return published.load(); }

    /** Sleeps until the generation differs from `seenGeneration`, `*wakeFlag` (when given) is
        true, or `deadline` passes (monotonic seconds, absolute; infinity for none). True when
        the generation moved. Any thread but the receiver's; several may wait at once. */
    bool waitForChange (uint64_t seenGeneration, double deadline, const std::atomic<bool>* wakeFlag = nullptr) const noexcept;

    /** Any thread: every waiter looks at its wake flag again (set the flag first). */
    void wakeWaiters() const noexcept;

    /** Any thread: moves the generation for news read beside the feed (an output's own
        settings), so that whoever waits on the feed looks. */
    void announce() noexcept { publishedOne(); }

    /** Deck 1 or 2 (an empty state for other numbers). */
    DeckSnapshot deck (int deck) const noexcept;

    /** Deck 1 or 2's beat clock as it stands now: what beats are scheduled on. */
    BeatClockState clockOf (int deck) const noexcept { return deckClocks.state (deck); }

    /** Moves each time deck 1 or 2's texts change (0: no track yet). Never locks. */
    uint64_t trackGeneration (int deck) const noexcept;

    struct Track
    {
        uint64_t generation = 0;
        std::shared_ptr<const TrackTexts> texts; // null while the deck has had no track
    };

    /** Deck 1 or 2's texts and their generation, taken together. */
    Track track (int deck) const;

private:
    struct Texts
    {
        mutable std::mutex mutex; // held for a pointer copy only
        std::shared_ptr<const TrackTexts> current;
        std::atomic<uint64_t> generation { 0 };
        TrackTexts sent;       // the bytes last received: the receiver thread's own
        bool received = false;
    };

    struct Writer // the receiver thread's own
    {
        uint64_t datagrams = 0;
        int32_t beat = 0;
        double beatChangedAt = 0.0;
        uint64_t beatChanges = 0;
        bool beatStanding = false;

        // whether the deck stands still, from its normalised positions
        bool hasPosition = false;
        double position = 0.0;
        double positionSince = 0.0; // arrival of the first datagram showing `position`
        double lastArrival = 0.0;
        bool standing = true; // until it is seen moving
    };

    /** Follows the deck's position through one datagram: whether it stands still now. */
    static bool standsStill (Writer& w, const DeckObservation& o, double secondsPerTrack) noexcept;
    void publishedOne() noexcept;

    const DeckClocks& deckClocks;
    const DeckMotions& deckMotions;
    std::array<SeqlockValue<DeckSnapshot>, 2> decks;
    std::array<Writer, 2> writers {};
    std::array<Texts, 2> texts;
    std::atomic<int> selected { 0 };
    OneThread receiverThread;

    std::atomic<uint64_t> published { 0 };
    // the word sleepers sleep on: it moves at a publication only while someone sleeps
    mutable std::atomic<uint32_t> wakeWord { 0 };
    mutable std::atomic<uint32_t> sleepers { 0 };
};
