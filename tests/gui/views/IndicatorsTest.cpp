/*
 * Checks the indicator texts in three steps: the Link wording for a peer count, the joining of
 * several outputs' texts into one, and the component that holds the joined text between calls.
 */
#include "outputs/link/LinkModule.h"
#include "views/IndicatorsComponent.h"

#include <gtest/gtest.h>

TEST (Indicators, LinkSaysTheOtherPeersAndNothingWhileOff)
{
    // A count of -1 gives no text, while 0 still says "no peers". The bytes \xc2\xb7 are a middle
    // dot in UTF-8, so the expected text is built through CharPointer_UTF8.
    const std::pair<int, const char*> cases[] = {
        { -1, "" },
        { 0, "Link \xc2\xb7 no peers" },
        { 1, "Link \xc2\xb7 1 peer" },
        { 2, "Link \xc2\xb7 2 peers" },
        { 12, "Link \xc2\xb7 12 peers" },
    };
    for (const auto& [peers, text] : cases)
        EXPECT_EQ (LinkModule::indicatorFor (peers), juce::String (juce::CharPointer_UTF8 (text))) << peers;
}

TEST (Indicators, TheOutputsIndicatorsJoinedAndEmptyOnesLeftOut)
{
    const auto link = LinkModule::indicatorFor (0);
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "", "" }, "" },
        { { "", "MIDI" }, "MIDI" },
        { { link, "MIDI" }, "Link \xc2\xb7 no peers \xc2\xb7 MIDI" },
        { { LinkModule::indicatorFor (2), "" }, "Link \xc2\xb7 2 peers" },
    };
    for (const auto& [indicators, text] : cases)
        EXPECT_EQ (indicatorText (indicators), juce::String (juce::CharPointer_UTF8 (text))) << indicators.joinIntoString ("|");

    // it keeps what it shows until the text changes
    IndicatorsComponent strip;
    strip.show ({ LinkModule::indicatorFor (3) });
    EXPECT_EQ (strip.shown(), LinkModule::indicatorFor (3));
    strip.show ({ "", "MIDI" });
    EXPECT_EQ (strip.shown(), "MIDI");
    // An empty list clears the strip; "MIDI" must not stay behind.
    strip.show ({});
    EXPECT_TRUE (strip.shown().isEmpty());
}
