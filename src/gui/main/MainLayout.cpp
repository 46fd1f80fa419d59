/*
 * Computes the child bounds by cutting slices off one shrinking rectangle, so the order of the
 * cuts matters.
 */
#include "MainLayout.h"

#include <algorithm>

MainLayout mainLayoutFor (int width, int height)
{
    MainLayout layout;
    juce::Rectangle<int> area (0, 0, std::max (width, 0), std::max (height, 0));

    auto topStrip = area.removeFromTop (30);
    layout.settingsButton = topStrip.removeFromLeft (100).reduced (5);
    // Cut before the status line, which therefore shrinks first: a strip 600 wide leaves it 320,
    // not 500.
    layout.indicators = topStrip.removeFromRight (topStripRightReserve).reduced (5, 0);
    layout.statusLine = topStrip.removeFromLeft (statusLineWidth).reduced (5, 0);

    auto decks = area.reduced (20);
    const auto rowHeight = decks.getHeight() / 2;

    // At 1200 x 400 each row is 165 high: mini-deck 400 x 125, waveform 760 x 125.
    for (std::size_t i = 0; i < 2; ++i)
    {
        auto row = decks.removeFromTop (rowHeight);
        layout.minideck[i] = row.removeFromRight (400).withTrimmedTop (20).withTrimmedBottom (20);
        layout.waveform[i] = row.withTrimmedTop (20).withTrimmedBottom (20);
    }

    return layout;
}
