/*
 * Checks the small deck panel from its arithmetic up to its pixels. The layout tests feed sizes to
 * free functions and compare rectangles, using one table for both the children and the readouts.
 * The component tests build a Panel, reach its children by index, and count repaint requests
 * through a cached image that draws nothing, so no window is needed. Colours are read from
 * off-screen snapshots. The readout tests cover the text functions and the rule for a stopped deck
 * before the labels that show them.
 */
#include "views/BeatCounterComponent.h"
#include "views/DeckReadouts.h"
#include "views/MinideckComponent.h"
#include "views/MinideckLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace
{
using R = juce::Rectangle<int>;

std::ostream& operator<< (std::ostream& os, const R& r) { return os << r.toString(); }

// ---------------------------------------------------------------------------------------
// Layout arithmetic

struct LayoutCase
{
    // The tables fill this struct by position, so the rectangles must stay in the order declared
    // here.
    int width, height;
    R deckLabel, beatCounter, liveButton, trackCaption, trackLabel, artistCaption, artistLabel;
};

// Rows stack from the top: 40 pixels for the deck label and beat counter, 40 for the Live button
// with 5 trimmed on each side, then up to 100 for the captions and labels. At a height of 125 the
// third row gets 125 - 80 = 45; at 300 it would get 220 and is held at 100. The readout test goes
// through the same sizes, so a case added here is checked there too.
const LayoutCase layoutCases[] = {
    // the panel of the initial window
    { 400, 125, { 0, 0, 100, 40 }, { 100, 15, 200, 10 }, { 5, 45, 90, 30 }, { 0, 80, 50, 45 }, { 50, 80, 200, 45 }, { 250, 80, 50, 45 }, { 300, 80, 100, 45 } },
    { 0, 0, { 0, 0, 0, 0 }, { 0, 15, 0, 0 }, { 5, 5, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
    // larger than the children need: the third row stops at 100 pixels, the labels at 500
    { 600, 300, { 0, 0, 100, 40 }, { 100, 15, 200, 10 }, { 5, 45, 90, 30 }, { 0, 80, 50, 100 }, { 50, 80, 200, 100 }, { 250, 80, 50, 100 }, { 300, 80, 200, 100 } },
    // lower than the top row: no second or third row
    { 400, 35, { 0, 0, 100, 35 }, { 100, 15, 200, 5 }, { 5, 40, 90, 0 }, { 0, 35, 50, 0 }, { 50, 35, 200, 0 }, { 250, 35, 50, 0 }, { 300, 35, 100, 0 } },
    // narrow: the beat counter and the artist get what is left, down to nothing
    { 150, 125, { 0, 0, 100, 40 }, { 100, 15, 50, 10 }, { 5, 45, 90, 30 }, { 0, 80, 50, 45 }, { 50, 80, 100, 45 }, { 150, 80, 0, 45 }, { 150, 80, 0, 45 } },
    { 80, 60, { 0, 0, 80, 40 }, { 80, 15, 0, 10 }, { 5, 45, 70, 10 }, { 0, 60, 50, 0 }, { 50, 60, 30, 0 }, { 80, 60, 0, 0 }, { 80, 60, 0, 0 } },
    { 8, 8, { 0, 0, 8, 8 }, { 8, 15, 0, 0 }, { 5, 13, 0, 0 }, { 0, 8, 8, 0 }, { 8, 8, 0, 0 }, { 8, 8, 0, 0 }, { 8, 8, 0, 0 } },
};

TEST (MinideckLayout, PlacesEveryChildForAnySize)
{
    for (const auto& c : layoutCases)
    {
        // Adds the size to any failure message in this pass, since the expectations alone would
        // not tell which case failed.
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        const auto l = minideckLayoutFor (c.width, c.height);
        EXPECT_EQ (l.deckLabel, c.deckLabel);
        EXPECT_EQ (l.beatCounter, c.beatCounter);
        EXPECT_EQ (l.liveButton, c.liveButton);
        EXPECT_EQ (l.trackCaption, c.trackCaption);
        EXPECT_EQ (l.trackLabel, c.trackLabel);
        EXPECT_EQ (l.artistCaption, c.artistCaption);
        EXPECT_EQ (l.artistLabel, c.artistLabel);
    }
}

// A cell is the width divided by 7 in whole pixels, and the next one starts at twice the cell
// width less one. For 200 that is 200 / 7 = 28 and a step of 2 * 28 - 1 = 55. A width below 7
// gives a cell of 0 and a step of -1, which explains the negative positions.
TEST (MinideckLayout, BeatCellsAreASeventhWideAndTwoSeventhsApart)
{
    struct Case
    {
        int width, height;
        int cell;
        std::array<int, 4> x;
    };
    const Case cases[] = {
        { 200, 10, 28, { 0, 55, 110, 165 } },
        { 100, 20, 14, { 0, 27, 54, 81 } },
        { 7, 10, 1, { 0, 1, 2, 3 } },
        { 6, 10, 0, { 0, -1, -2, -3 } }, // narrower than 7: empty cells, nothing shows
        { 0, 0, 0, { 0, -1, -2, -3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        const auto cells = beatCellsFor (c.width, c.height);

        for (std::size_t k = 0; k < 4; ++k)
        {
            // The positions are small whole numbers, which a float holds exactly, so comparing for
            // equality is sound here.
            EXPECT_EQ (cells[k], juce::Rectangle<float> ((float) c.x[k], 0.0f, (float) c.cell, (float) c.height)) << "cell " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The component

/** Counts the repaints a component asks for, without a window to paint into. */
struct RepaintCounter : public juce::CachedComponentImage
{
    // Borrowed, not owned: the integer has to be there for as long as the component may ask for a
    // repaint.
    int* count;
    explicit RepaintCounter (int* c) : count (c) {}
    // A component painted through this image leaves nothing in its parent, so it suits counting
    // and not tests that look at pixels.
    void paint (juce::Graphics&) override {}
    // Called when the whole component is to be repainted, while invalidate() gets a part of it;
    // both have to count. Returning true lets the request go on to the parent as usual.
    bool invalidateAll() override
    {
        ++*count;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++*count;
        return true;
    }
    void releaseResources() override {}
};

// The values are indices into the panel's child list, so they must match the order in which the
// panel adds its children. childCount stays last and is compared with the real number of children.
enum Child
{
    deckLabel,
    liveButton,
    beatCounter,
    trackCaption,
    trackLabel,
    artistCaption,
    artistLabel,
    albumCaption,
    albumLabel,
    bpmReadout,
    timeReadout,
    childCount
};

// A deck panel at the size it has in the initial window, with typed access to its children and the
// repaint counts that belong to it.
struct Panel
{
    MinideckComponent deck { "Deck 2", 2 };

    Panel()
    {
        // JUCE components start out invisible, and a repaint request on an invisible one is
        // dropped before it reaches the cached image. Without this the panel's own repaints would
        // count as 0.
        deck.setVisible (true);
        deck.setSize (400, 125);
    }

    // T must be the child's real type or a base of it, because the result of the cast is used
    // without a check.
    template <typename T = juce::Component>
    T& child (Child c)
    {
        return *dynamic_cast<T*> (deck.getChildComponent ((int) c));
    }

    juce::Label& label (Child c) { return child<juce::Label> (c); }

    /** Counts the repaints of child c (or of the panel itself) from here on. */
    int& countRepaints (juce::Component& component)
    {
        // Each count lives in its own allocation. A second call may grow the vector, and the
        // references and pointers already handed out still have to point at their integers.
        counts.push_back (std::make_unique<int> (0));
        // The component takes ownership of the image, which is why it is created with a bare new.
        component.setCachedComponentImage (new RepaintCounter (counts.back().get()));
        return *counts.back();
    }

    std::vector<std::unique_ptr<int>> counts;
};

// Paints the whole component off screen at scale 1, so x and y are the component's own
// coordinates.
juce::Colour pixel (juce::Component& c, int x, int y)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f).getPixelAt (x, y);
}

TEST (MinideckComponent, StartsWithItsNameCaptionsAndPlaceholderTexts)
{
    Panel p;
    // Checked first, because everything below picks children by index.
    ASSERT_EQ (p.deck.getNumChildComponents(), (int) childCount);

    struct Expected
    {
        Child child;
        // Name and text are separate: the album caption is named "Album:" but shows no text.
        const char* name;
        const char* text;
        float height;
    };
    const Expected expected[] = {
        { deckLabel, "", "Deck 2", 25.0f },
        { trackCaption, "Track:", "Track:", 17.0f },
        { trackLabel, "", "No Track", 17.0f },
        { artistCaption, "Artist:", "Artist:", 17.0f },
        { artistLabel, "", "No Artist", 17.0f },
        { albumCaption, "Album:", "", 17.0f },
        { albumLabel, "", "No Album", 17.0f },
        { bpmReadout, "", "", 17.0f }, // nothing until a deck state says otherwise
        { timeReadout, "", "", 17.0f },
    };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.text);
        auto& l = p.label (e.child);
        EXPECT_EQ (l.getName(), e.name);
        EXPECT_EQ (l.getText(), e.text);
        EXPECT_EQ (l.getFont().getHeight(), e.height);
        EXPECT_TRUE (l.isVisible());
    }

    auto& live = p.child<juce::TextButton> (liveButton);
    EXPECT_EQ (live.getButtonText(), "Live");
    EXPECT_EQ (live.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff000000u));
    EXPECT_TRUE (p.child<BeatCounterComponent> (beatCounter).isVisible());

    // the album is held, never shown
    EXPECT_TRUE (p.label (albumCaption).getBounds().isEmpty());
    EXPECT_TRUE (p.label (albumLabel).getBounds().isEmpty());
    EXPECT_EQ (p.label (artistLabel).getBounds(), R (300, 80, 100, 45));
    EXPECT_EQ (p.deck.getDeckNumber(), 2);
}

// The three setters share one rule, so they run through the same steps by member pointer. Each
// gets a fresh panel and so starts from its placeholder.
TEST (MinideckComponent, TextSettersRepaintOnlyWhenTheTextChanges)
{
    using Setter = void (MinideckComponent::*) (const juce::String&);
    const std::pair<Setter, Child> setters[] = {
        { &MinideckComponent::setTrackText, trackLabel },
        { &MinideckComponent::setArtistText, artistLabel },
        { &MinideckComponent::setAlbumText, albumLabel },
    };

    // (text, changes?)
    const std::pair<const char*, bool> steps[] = {
        { "Nachtzug \xc3\xa4\xc3\xb6\xc3\xbc", true },
        { "Nachtzug \xc3\xa4\xc3\xb6\xc3\xbc", false },
        { "", true }, // an empty text replaces the placeholder
        { "", false },
        { "No Track", true },
        { "No Track", false },
    };

    for (const auto& [setter, which] : setters)
    {
        Panel p;
        auto& label = p.label (which);
        // the album label has no bounds of its own; give it some so a repaint would show
        label.setBounds (0, 0, 10, 10);
        auto& repaints = p.countRepaints (label);

        for (const auto& [text, changes] : steps)
        {
            SCOPED_TRACE (testing::Message() << "label " << which << " text '" << text << "'");
            repaints = 0;
            (p.deck.*setter) (juce::String::fromUTF8 (text));
            EXPECT_EQ (label.getText(), juce::String::fromUTF8 (text));
            // Only whether a repaint was asked for matters; one change of text may ask more than
            // once.
            EXPECT_EQ (repaints > 0, changes);
        }
    }
}

// The steps build on each other: whether a value repaints depends on what the step before it
// stored. After 4, a 5 clears the counter to 0, and the -1 after it differs from 0 and repaints.
TEST (MinideckComponent, SetBeatFollowsItsRules)
{
    Panel p;
    auto& counter = p.child<BeatCounterComponent> (beatCounter);
    auto& repaints = p.countRepaints (counter);

    // (value, counter afterwards, repainted?)
    struct Step
    {
        int value;
        int stored;
        bool repainted;
    };
    // 257 shows that the value is compared at full width. Cut to 8 bits it would become 1 and
    // light a cell; here it clears the counter, and the 1 that follows counts as a change.
    const Step steps[] = {
        { 0, 0, false }, // equal to the initial 0
        { 1, 1, true },
        { 2, 2, true },
        { 3, 3, true },
        { 3, 3, false }, // unchanged
        { 7, 0, false }, // over 4: cleared without a repaint
        { 0, 0, false }, // equal to the stored 0
        { 4, 4, true },
        { 5, 0, false },
        { -1, -1, true }, // negative values are shown (and light no cell)
        { 257, 0, false },
        { 1, 1, true },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (testing::Message() << "beat " << s.value);
        repaints = 0;
        p.deck.setBeat (s.value);
        EXPECT_EQ (counter.beat, s.stored);
        EXPECT_EQ (p.deck.getBeat(), s.stored);
        EXPECT_EQ (repaints > 0, s.repainted);
    }
}

TEST (MinideckComponent, BeatCounterLightsTheCellOfBeatsOneToFour)
{
    BeatCounterComponent counter;
    counter.setSize (200, 10);
    // At a width of 200 the cells are 28 wide and 55 apart, so their centres are at 14 + 55 * k.
    const int cellCentres[] = { 14, 69, 124, 179 };
    const juce::Colour lit (BeatCounterComponent::litColour), unlit (BeatCounterComponent::unlitColour);

    for (const int beat : { 0, 1, 2, 3, 4, -1, 5 })
    {
        SCOPED_TRACE (testing::Message() << "beat " << beat);
        // Written straight to the field, past setBeat(), so that 5 reaches the painting code as
        // well. The snapshot paints afresh and needs no repaint request.
        counter.beat = beat;
        const auto image = counter.createComponentSnapshot (counter.getLocalBounds(), true, 1.0f);

        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (image.getPixelAt (cellCentres[k], 5), beat == k + 1 ? lit : unlit) << "cell " << k + 1;

        // between the cells the panel shows through
        EXPECT_EQ (image.getPixelAt (40, 5).getAlpha(), 0);
        // The last cell covers 165 to 193, so 195 is just beyond it, as 40 lies between the first
        // cell's end at 28 and the second's start at 55.
        EXPECT_EQ (image.getPixelAt (195, 5).getAlpha(), 0);
    }
}

TEST (MinideckComponent, HighlightTurnsThePanelGreen)
{
    Panel p;
    auto& repaints = p.countRepaints (p.deck);
    const juce::Colour grey (MinideckComponent::normalColour), green (MinideckComponent::highlightedColour);

    // The repeated true is deliberate: setHighlighted() asks for a repaint even when nothing
    // changes, unlike the text setters.
    for (const bool on : { true, true, false, true })
    {
        repaints = 0;
        p.deck.setHighlighted (on);
        EXPECT_EQ (p.deck.isHighlighted(), on);
        EXPECT_GT (repaints, 0);
    }

    // an empty corner of the panel: right of the beat counter
    p.deck.setCachedComponentImage (nullptr);
    // The beat counter ends at x = 300 and the second row starts at y = 40, so only the background
    // colour is found here.
    EXPECT_EQ (pixel (p.deck, 350, 20), green);
    p.deck.setHighlighted (false);
    EXPECT_EQ (pixel (p.deck, 350, 20), grey);
    // The last pixel of the panel lies inside the artist label, which lets the panel's colour
    // through.
    EXPECT_EQ (pixel (p.deck, 399, 124), grey);
}

TEST (MinideckComponent, LiveButtonSelectsThisDeck)
{
    Panel p;
    auto& live = p.child<juce::TextButton> (liveButton);

    // nothing installed: the click does nothing
    ASSERT_TRUE (live.onClick != nullptr);
    // Calls the handler directly, so the effect is there on return and no message loop has to run.
    live.onClick();

    std::vector<int> selected;
    p.deck.onDeckSelected = [&] (uint8_t deck) { selected.push_back (deck); };
    live.onClick();
    live.onClick();
    // The callback gets the deck's own number on every click; a second click on the same deck is
    // reported again.
    EXPECT_EQ (selected, (std::vector<int> { 2, 2 }));
    // selecting does not change the panel; the owner highlights it
    EXPECT_FALSE (p.deck.isHighlighted());
}

TEST (MinideckComponent, PlayPositionIsStoredWithItsOffset)
{
    Panel p;
    p.deck.setPlayPosition (0.25, 0.5f);
    EXPECT_DOUBLE_EQ (p.deck.getPlayPosition(), 0.75);
    // The second call replaces the first. If positions added up, the result would be 0.85.
    p.deck.setPlayPosition (0.1, 0.0f);
    EXPECT_DOUBLE_EQ (p.deck.getPlayPosition(), 0.1);
}
} // namespace

// ---------------------------------------------------------------------------------------
// The readouts

TEST (MinideckLayout, TheReadoutsTakeOnlyTheFreeSpaceBelowTheBeatCounter)
{
    // The readouts fill what the Live button leaves free in the second row, from x = 100 and y =
    // 40 to 80. The tempo takes 100 pixels and the time the rest, 200 at this width.
    const auto l = minideckLayoutFor (400, 125);
    EXPECT_EQ (l.bpmReadout, R (100, 40, 100, 40));
    EXPECT_EQ (l.timeReadout, R (200, 40, 200, 40));

    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        const auto m = minideckLayoutFor (c.width, c.height);

        for (const auto& readout : { m.bpmReadout, m.timeReadout })
        {
            // In a small panel a readout may end up empty, and then its position does not matter.
            // One with any area has to lie wholly inside the panel.
            EXPECT_TRUE (R (0, 0, c.width, c.height).contains (readout) || readout.isEmpty()) << readout.toString();

            for (const auto& other : { m.deckLabel, m.beatCounter, m.liveButton, m.trackCaption, m.trackLabel, m.artistCaption, m.artistLabel })
                EXPECT_FALSE (readout.intersects (other)) << readout.toString() << " over " << other.toString();
        }
    }
}

TEST (DeckReadouts, BpmAndTimeFromTheDeckState)
{
    // A tempo of 0, one that is not a number and one absurdly large all give an empty text, so the
    // label shows nothing rather than a misleading figure.
    const std::pair<double, const char*> tempos[] = {
        { 0.0, "" },
        { 128.0, "128.0 BPM" },
        { 127.95, "128.0 BPM" }, // as stored: 127.9500000000000028...
        { 127.94, "127.9 BPM" },
        { 87.25, "87.2 BPM" },   // exactly between: to even, as printf rounds
        { std::nan (""), "" },
        { 1.0e300, "" },
    };

    for (const auto& [bpm, text] : tempos)
        EXPECT_EQ (bpmText (bpm), text) << bpm;

    struct TimeCase
    {
        double position, length;
        const char* text;
    };
    // The position is a fraction of the length in seconds. Elapsed and remaining time are each cut
    // to whole seconds: half of 215.4 is 107.7, shown as 1:47 on both sides, although the two then
    // add up to 3:34. Minutes run past 59, so 5400 seconds left show as 90:00. A length that is
    // zero, negative or infinite gives no text.
    const TimeCase times[] = {
        { 0.0, 0.0, "" },
        { 0.5, 0.0, "" },
        { 0.0, 215.4, "0:00  -3:35" },
        { 0.5, 215.4, "1:47  -1:47" },
        { 1.0, 215.4, "3:35  -0:00" },
        { 1.7, 215.4, "3:35  -0:00" },  // past the end: held at the end
        { -0.2, 215.4, "0:00  -3:35" }, // before the start: held at the start
        { std::nan (""), 215.4, "0:00  -3:35" },
        { 0.5, -10.0, "" },
        { 0.5, std::numeric_limits<double>::infinity(), "" },
        { 0.25, 3600.0 * 2, "30:00  -90:00" },
    };

    for (const auto& c : times)
        EXPECT_EQ (timeText (c.position, c.length), c.text) << c.position << " of " << c.length;
}

// The half second runs from the first call that saw the present position, not from the latest
// call. 0.12 first appears at 0.06, so the deck still moves at 0.40 (0.34 s) and is stopped at
// 0.56. The first call has nothing to compare with and reports stopped.
TEST (DeckReadouts, ADeckCountsAsStoppedOnceItsPositionHoldsForHalfASecond)
{
    MotionWatch watch;
    // (position, time, stopped?)
    const std::tuple<double, double, bool> steps[] = {
        { 0.10, 0.00, true },  // never seen moving
        { 0.11, 0.03, false }, // moves
        { 0.12, 0.06, false },
        { 0.12, 0.40, false }, // held for less than half a second
        { 0.12, 0.56, true },
        { 0.12, 5.00, true },
        { 0.50, 5.01, false }, // a jump is a move
    };

    for (const auto& [position, now, stopped] : steps)
        EXPECT_EQ (watch.stoppedAfter (position, now), stopped) << "at " << now;
}

TEST (MinideckComponent, ReadoutsRepaintOnlyWhenTheirTextOrDimmingChanges)
{
    Panel p;
    auto& bpm = p.label (bpmReadout);
    auto& time = p.label (timeReadout);
    auto& bpmRepaints = p.countRepaints (bpm);
    auto& timeRepaints = p.countRepaints (time);

    p.deck.setReadouts ("128.0 BPM", "1:47  -1:47", false);
    EXPECT_EQ (p.deck.getBpmText(), "128.0 BPM");
    EXPECT_EQ (p.deck.getTimeText(), "1:47  -1:47");
    EXPECT_GT (bpmRepaints, 0);
    EXPECT_GT (timeRepaints, 0);

    bpmRepaints = timeRepaints = 0;
    p.deck.setReadouts ("128.0 BPM", "1:47  -1:47", false);
    EXPECT_EQ (bpmRepaints + timeRepaints, 0);

    p.deck.setReadouts ("128.0 BPM", "1:48  -1:46", false);
    // Each label is compared on its own: a new time leaves the tempo label alone.
    EXPECT_EQ (bpmRepaints, 0);
    EXPECT_GT (timeRepaints, 0);

    bpmRepaints = timeRepaints = 0;
    // Kept so that the end of the test can show that undimming brings back exactly this colour.
    const auto bright = bpm.findColour (juce::Label::textColourId);
    p.deck.setReadouts ("128.0 BPM", "1:48  -1:46", true);
    EXPECT_TRUE (p.deck.areReadoutsDimmed());
    // The texts are the same as before, so these repaints come from the dimming alone, and it has
    // to reach both labels.
    EXPECT_GT (bpmRepaints, 0);
    EXPECT_GT (timeRepaints, 0);
    EXPECT_LT (bpm.findColour (juce::Label::textColourId).getAlpha(), bright.getAlpha());

    bpmRepaints = timeRepaints = 0;
    p.deck.setReadouts ("128.0 BPM", "1:48  -1:46", true);
    EXPECT_EQ (bpmRepaints + timeRepaints, 0);

    p.deck.setReadouts ("128.0 BPM", "1:48  -1:46", false);
    EXPECT_EQ (bpm.findColour (juce::Label::textColourId), bright);
}
