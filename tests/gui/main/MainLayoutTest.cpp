#include "main/MainLayout.h"

#include <gtest/gtest.h>

namespace
{
using R = juce::Rectangle<int>;

struct Case
{
    int width, height;
    R settingsButton, minideck1, minideck2, waveform1, waveform2;
};

std::ostream& operator<< (std::ostream& os, const R& r)
{
    return os << r.toString();
}

const Case cases[] = {
    // the initial window
    { 1200, 400, { 5, 5, 90, 20 }, { 780, 70, 400, 125 }, { 780, 235, 400, 125 }, { 20, 70, 760, 125 }, { 20, 235, 760, 125 } },
    // nothing at all: every area empty, nothing negative
    { 0, 0, { 5, 5, 0, 0 }, { 20, 40, 0, 0 }, { 20, 40, 0, 0 }, { 20, 40, 0, 0 }, { 20, 40, 0, 0 } },
    // 440 wide: the mini decks take the whole row, the waveforms get no width
    { 440, 400, { 5, 5, 90, 20 }, { 20, 70, 400, 125 }, { 20, 235, 400, 125 }, { 20, 70, 0, 125 }, { 20, 235, 0, 125 } },
    // narrower still: the mini deck shrinks with the row
    { 300, 400, { 5, 5, 90, 20 }, { 20, 70, 260, 125 }, { 20, 235, 260, 125 }, { 20, 70, 0, 125 }, { 20, 235, 0, 125 } },
    // odd rest height (401 - 30 - 40 = 331): rows of 165, the last pixel row stays empty
    { 1200, 401, { 5, 5, 90, 20 }, { 780, 70, 400, 125 }, { 780, 235, 400, 125 }, { 20, 70, 760, 125 }, { 20, 235, 760, 125 } },
    { 1200, 403, { 5, 5, 90, 20 }, { 780, 70, 400, 126 }, { 780, 236, 400, 126 }, { 20, 70, 760, 126 }, { 20, 236, 760, 126 } },
    // rows lower than the 40 pixels they lose to their margins
    { 1200, 100, { 5, 5, 90, 20 }, { 780, 70, 400, 0 }, { 780, 85, 400, 0 }, { 20, 70, 760, 0 }, { 20, 85, 760, 0 } },
    // lower than the top strip: the button area shrinks, the rest is empty
    { 1200, 8, { 5, 5, 90, 0 }, { 780, 48, 400, 0 }, { 780, 48, 400, 0 }, { 20, 48, 760, 0 }, { 20, 48, 760, 0 } },
    // narrower than the button
    { 60, 400, { 5, 5, 50, 20 }, { 20, 70, 20, 125 }, { 20, 235, 20, 125 }, { 20, 70, 0, 125 }, { 20, 235, 0, 125 } },
    { 1920, 1080, { 5, 5, 90, 20 }, { 1500, 70, 400, 465 }, { 1500, 575, 400, 465 }, { 20, 70, 1480, 465 }, { 20, 575, 1480, 465 } },
};
} // namespace

TEST (MainLayout, GivesEachChildItsAreaForAnySize)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        const auto layout = mainLayoutFor (c.width, c.height);
        EXPECT_EQ (layout.settingsButton, c.settingsButton);
        EXPECT_EQ (layout.minideck[0], c.minideck1);
        EXPECT_EQ (layout.minideck[1], c.minideck2);
        EXPECT_EQ (layout.waveform[0], c.waveform1);
        EXPECT_EQ (layout.waveform[1], c.waveform2);
    }

    // the top strip: button, status line, background, and the Link indicator at the right end
    const auto strip = mainLayoutFor (1200, 400);
    EXPECT_EQ (strip.statusLine, R (105, 0, 490, 30));
    EXPECT_EQ (strip.indicators, R (1025, 0, 170, 30));
    EXPECT_EQ (mainLayoutFor (700, 400).indicators, R (525, 0, 170, 30));
    EXPECT_TRUE (mainLayoutFor (100, 400).indicators.isEmpty()); // no room left beside the button
}

TEST (MainLayout, AreasNeverOverlapOrLeaveTheComponent)
{
    for (int width = 0; width <= 1300; width += 13)
    {
        for (int height = 0; height <= 500; height += 7)
        {
            const auto l = mainLayoutFor (width, height);
            const R all[] = { l.settingsButton, l.statusLine, l.indicators, l.minideck[0], l.minideck[1], l.waveform[0], l.waveform[1] };

            for (std::size_t i = 0; i < std::size (all); ++i)
            {
                ASSERT_GE (all[i].getWidth(), 0);
                ASSERT_GE (all[i].getHeight(), 0);

                if (all[i].isEmpty())
                    continue;

                ASSERT_TRUE (R (0, 0, width, height).contains (all[i])) << width << "x" << height << " area " << i;

                for (std::size_t j = i + 1; j < std::size (all); ++j)
                    ASSERT_FALSE (all[i].intersects (all[j])) << width << "x" << height << " areas " << i << ", " << j;
            }
        }
    }
}

// The status line sits in the top strip between the Settings button and the strip's free
// right end, and covers nothing else, at any size.
TEST (MainLayout, TheStatusLineFillsTheTopStripBesideTheButtonAndCoversNothing)
{
    for (const auto& c : cases)
    {
        const auto l = mainLayoutFor (c.width, c.height);
        const auto& s = l.statusLine;
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height << ": " << s.toString());

        EXPECT_GE (s.getX(), l.settingsButton.getRight());
        EXPECT_GE (s.getY(), 0);
        EXPECT_LE (s.getBottom(), 30);
        EXPECT_GE (s.getWidth(), 0);
        EXPECT_LE (s.getRight(), std::max (c.width - topStripRightReserve, s.getX()));

        for (const auto& other : { l.minideck[0], l.minideck[1], l.waveform[0], l.waveform[1] })
            EXPECT_FALSE (s.intersects (other)) << other.toString();
    }

    EXPECT_EQ (mainLayoutFor (1200, 400).statusLine, R (105, 0, 490, 30));
}
