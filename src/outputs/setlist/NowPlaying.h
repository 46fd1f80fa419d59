#pragma once

#include <array>
#include <cstdint>

/** Which deck's track the audience sees: the selected deck while it plays; otherwise the
    deck that most recently started and still plays; otherwise the last one that played
    (0 before any deck has played). A plain class fed the decks' play states. */
class NowPlaying
{
public:
    /** `selected` is 0, 1 or 2; `playing` is deck 1's and deck 2's play state now.
        Returns the now-playing deck. */
    int update (int selected, std::array<bool, 2> playing) noexcept;

    int deck() const noexcept { return now; }

private:
    std::array<bool, 2> wasPlaying {};
    std::array<uint64_t, 2> startedAt {}; // the order of the decks' latest starts
    uint64_t starts = 0;
    int now = 0;
};
