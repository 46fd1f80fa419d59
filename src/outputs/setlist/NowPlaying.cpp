/*
 * Turns the decks' play states into one deck number by numbering their starts and comparing the
 * numbers, so it needs no clock.
 */
#include "NowPlaying.h"

#include <cstddef>

int NowPlaying::update (int selected, std::array<bool, 2> playing) noexcept
{
    for (int i = 0; i < 2; ++i)
    {
        // Only a change from stopped to playing is a start. When both decks start in one call,
        // deck 2 gets the higher number and wins if none is selected.
        if (playing[(std::size_t) i] && ! wasPlaying[(std::size_t) i])
            startedAt[(std::size_t) i] = ++starts;

        wasPlaying[(std::size_t) i] = playing[(std::size_t) i];
    }

    if ((selected == 1 || selected == 2) && playing[(std::size_t) selected - 1])
        return now = selected;

    int latest = 0;

    for (int deck = 1; deck <= 2; ++deck)
        if (playing[(std::size_t) deck - 1] && (latest == 0 || startedAt[(std::size_t) deck - 1] > startedAt[(std::size_t) latest - 1]))
            latest = deck;

    // with nothing playing the last decision stands: the deck that played last
    if (latest != 0)
        now = latest;

    return now;
}
