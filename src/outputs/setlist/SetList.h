#pragma once

#include "PlayedTrack.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

/** The decisions of the set list: a track enters it once it has played `minSeconds` in all
    on its deck (pauses do not reset the count), and a reload of the same title and artist on
    the same deck within `reloadSeconds` of the moment it left the deck (another track loaded
    between, say) is the same entry. A plain class
    fed each deck's track and play state with the time; it keeps the latest `kept` entries.
*/
class SetList
{
public:
    /** One deck as the feed shows it. `trackChange` moves whenever a track is loaded, the
        same one again included. */
    struct DeckSample
    {
        uint64_t trackChange = 0;
        std::string title, artist, album;
        double bpm = 0.0;
        bool playing = false;
    };

    explicit SetList (double minSeconds) : minimum (minSeconds) {}

    void setMinSeconds (double seconds) noexcept { minimum = seconds; }

    /** Deck 1 or 2 at `now` (monotonic seconds) and `wallNow` (UTC seconds): the entry that
        this sample completes, if any (already added to entries()). */
    std::optional<PlayedTrack> update (int deck, const DeckSample& sample, double now, int64_t wallNow);

    /** When deck 1 or 2's track enters the list if it plays on as last sampled (monotonic
        seconds; infinity when it stands still or is in already): a reader with no newer
        sample looks again then. */
    double entersAt (int deck) const noexcept;

    /** Entries from before this run (the day's file), oldest first, ahead of any new ones. */
    void restore (const std::vector<PlayedTrack>& earlier);

    const std::deque<PlayedTrack>& entries() const noexcept { return list; }
    std::vector<PlayedTrack> latest() const { return { list.begin(), list.end() }; }

    static constexpr std::size_t kept = 500;
    static constexpr double reloadSeconds = 60.0;

private:
    struct Track
    {
        bool known = false;
        uint64_t trackChange = 0;
        std::string title, artist, album;
        double played = 0.0;
        int64_t startedAt = -1; // UTC, at its first start
        bool entered = false;
        double lastSeen = 0.0; // monotonic: loaded, last playing, or replaced
    };

    struct Deck
    {
        Track track;
        Track previous; // the one it replaced
        bool playing = false;
        double sampledAt = 0.0;
    };

    double minimum;
    std::array<Deck, 2> decks;
    std::deque<PlayedTrack> list;
};
