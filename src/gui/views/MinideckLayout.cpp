/*
 * Cuts a mini deck into three rows from the top, up to 40, 40 and 100 pixels high, each taking
 * what the rows above left over. A panel that is too small therefore shrinks or empties its lower
 * and right-hand parts, and no side becomes negative. The beat counter's cells are worked out
 * separately, from its own size.
 */
#include "MinideckLayout.h"

#include <algorithm>

namespace
{
// A side that is computed from what is left of the panel never goes below zero.
int atLeastZero (int value) { return std::max (value, 0); }
} // namespace

MinideckLayout minideckLayoutFor (int width, int height)
{
    const auto w = atLeastZero (width);
    const auto h = atLeastZero (height);
    MinideckLayout layout;

    const auto h1 = std::min (h, 40);
    const auto w1 = std::min (w, 100);
    layout.deckLabel = { 0, 0, w1, h1 };
    layout.beatCounter = { w1, 15, std::min (atLeastZero (w - w1), 200), atLeastZero (h1 - 30) };

    const auto h2 = std::min (h - h1, 40);
    layout.liveButton = { 5, h1 + 5, atLeastZero (w1 - 10), atLeastZero (h2 - 10) };

    // the readouts take the free space below the beat counter, beside the Live button
    const auto bw = std::min (atLeastZero (w - w1), 100);
    layout.bpmReadout = { w1, h1, bw, atLeastZero (h2) };
    layout.timeReadout = { w1 + bw, h1, std::min (atLeastZero (w - w1 - bw), 200), atLeastZero (h2) };

    const auto y3 = h1 + h2;
    const auto h3 = std::min (h - h1 - h2, 100);
    const auto tc = std::min (w, 50);
    // No clamp is needed here, as tc is at most w. At w = 300 the parts get 50, 200, 50 and 0: the
    // artist label goes first.
    const auto tl = std::min (w - tc, 200);
    const auto ac = std::min (w - tc - tl, 50);
    const auto al = std::min (w - tc - tl - ac, 200);
    layout.trackCaption = { 0, y3, tc, h3 };
    layout.trackLabel = { tc, y3, tl, h3 };
    layout.artistCaption = { tc + tl, y3, ac, h3 };
    layout.artistLabel = { tc + tl + ac, y3, al, h3 };

    return layout;
}

std::array<juce::Rectangle<float>, 4> beatCellsFor (int width, int height)
{
    const auto cell = atLeastZero (width) / 7;
    // Width 200 gives cells 28 wide at 0, 55, 110 and 165.
    const auto step = 2 * cell - 1;
    std::array<juce::Rectangle<float>, 4> cells;

    for (int k = 0; k < 4; ++k)
        cells[(std::size_t) k] = { (float) (k * step), 0.0f, (float) cell, (float) atLeastZero (height) };

    return cells;
}
