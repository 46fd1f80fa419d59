#include "views/TransferBar.h"

#include <gtest/gtest.h>

#include <string>

// Drawn on a black image the size of a waveform view: the filled part of the bar in the
// fill colour, the rest in the track colour, the text above, and black all around.
TEST (TransferBar, FillsItsShareOfTheBarWithTheTextAboveAndBlackAround)
{
    struct Case
    {
        int width, height, percent;
    };

    for (const auto& c : { Case { 760, 125, 0 }, Case { 760, 125, 42 }, Case { 760, 125, 100 }, Case { 200, 60, 50 }, Case { 760, 125, 250 } })
    {
        juce::Image image (juce::Image::ARGB, c.width, c.height, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            transferBar::paint (g, image.getBounds().toFloat(), c.percent);
        }

        const auto l = transferBar::layoutFor (image.getBounds().toFloat(), c.percent);
        const auto at = [&] (float x, float y) { return image.getPixelAt ((int) x, (int) y).getARGB(); };
        const auto shareFilled = juce::jlimit (0, 100, c.percent) / 100.0f;
        const auto what = std::to_string (c.width) + "x" + std::to_string (c.height) + " at " + std::to_string (c.percent) + " %";

        EXPECT_TRUE (image.getBounds().toFloat().contains (l.track)) << what;
        EXPECT_NEAR (l.fill.getWidth(), l.track.getWidth() * shareFilled, 1.0f) << what;
        EXPECT_LE (l.text.getBottom(), l.track.getY()) << what;
        EXPECT_NEAR (l.track.getCentreX(), c.width / 2.0f, 1.0f) << what;

        const auto y = l.track.getCentreY();
        if (shareFilled > 0.0f)
            EXPECT_EQ (at (l.track.getX() + 1, y), transferBar::fillColour) << what;
        if (shareFilled < 1.0f)
            EXPECT_EQ (at (l.track.getRight() - 2, y), transferBar::trackColour) << what;

        // the text is drawn in its colour: some pixels of its box are lit
        int lit = 0;
        for (auto x = l.text.getX(); x < l.text.getRight(); x += 1.0f)
            for (auto ty = l.text.getY(); ty < l.text.getBottom(); ty += 1.0f)
                lit += at (x, ty) != 0xff000000u ? 1 : 0;
        EXPECT_GT (lit, 20) << what;

        const juce::Point<float> around[] = { { 2.0f, 2.0f }, { (float) c.width - 3, (float) c.height - 3 }, { l.track.getX() - 3, y }, { l.track.getRight() + 2, y } };

        for (const auto& p : around)
            EXPECT_EQ (at (p.x, p.y), 0xff000000u) << what << " at " << p.x << "," << p.y;
    }

    EXPECT_EQ (transferBar::textFor (42), "Receiving waveform 42 %");
}
