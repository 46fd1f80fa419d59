#include "SetList.h"

#include <limits>

#include <algorithm>

std::optional<PlayedTrack> SetList::update (int deck, const DeckSample& sample, double now, int64_t wallNow)
{
    if (deck != 1 && deck != 2)
        return std::nullopt;

    auto& d = decks[(size_t) deck - 1];
    auto& t = d.track;

    // play time up to this sample belongs to the track that was there
    if (d.playing && t.known)
    {
        t.played += std::max (0.0, now - d.sampledAt);
        t.lastSeen = now;
    }

    if (! t.known || sample.trackChange != t.trackChange)
    {
        const auto same = [&] (const Track& other) {
            return other.known && sample.title == other.title && sample.artist == other.artist && now - other.lastSeen <= reloadSeconds;
        };

        if (t.known)
            t.lastSeen = now; // its last moment on the deck

        if (same (t))
        {
            // loaded again at once: the same entry
        }
        else if (same (d.previous))
        {
            // back after another track: the same entry, which the other one replaced
            std::swap (t, d.previous);
        }
        else
        {
            d.previous = std::move (t);
            t = Track {};
        }

        t.known = true;
        t.trackChange = sample.trackChange;
        t.lastSeen = now;
    }

    // texts may arrive after the load that announced them
    t.title = sample.title;
    t.artist = sample.artist;
    t.album = sample.album;

    d.playing = sample.playing;
    d.sampledAt = now;

    if (sample.playing)
    {
        t.lastSeen = now;

        if (t.startedAt < 0)
            t.startedAt = wallNow;
    }

    if (t.entered || t.startedAt < 0 || t.played < minimum)
        return std::nullopt;

    t.entered = true;
    PlayedTrack entry { t.startedAt, deck, t.title, t.artist, t.album, sample.bpm };
    list.push_back (entry);

    while (list.size() > kept)
        list.pop_front();

    return entry;
}

double SetList::entersAt (int deck) const noexcept
{
    if (deck != 1 && deck != 2)
        return std::numeric_limits<double>::infinity();

    const auto& d = decks[(size_t) deck - 1];

    if (! d.playing || ! d.track.known || d.track.entered)
        return std::numeric_limits<double>::infinity();

    return d.sampledAt + std::max (0.0, minimum - d.track.played);
}

void SetList::restore (const std::vector<PlayedTrack>& earlier)
{
    list.insert (list.begin(), earlier.begin(), earlier.end());

    while (list.size() > kept)
        list.pop_front();
}
