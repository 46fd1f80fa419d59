#pragma once

#include <cstdint>
#include <string>

/** One line of the set list: a track that played long enough on its deck. Texts are valid
    UTF-8 (see cleanText). */
struct PlayedTrack
{
    int64_t playedAt = 0; // UTC seconds since 1970: when it started playing on its deck
    int deck = 0;
    std::string title;
    std::string artist;
    std::string album;
    double bpm = 0.0;

    bool operator== (const PlayedTrack& o) const
    {
        return playedAt == o.playedAt && deck == o.deck && title == o.title && artist == o.artist && album == o.album && bpm == o.bpm;
    }
};

/** What the overlay shows of one deck. */
struct DeckView
{
    int deck = 0;
    std::string title;
    std::string artist;
    std::string album;
    double bpm = 0.0;
    double elapsed = 0.0;
    double remaining = 0.0;
    bool playing = false;
    int beat = 0;
};
