/*
 * Checks the short status text for Link and MIDI, first as plain functions of the peer count and
 * the MIDI flag, then in the component that keeps the last text shown. A peer count of -1 stands
 * for Link being off, while 0 means on but alone.
 */
#include "views/LinkIndicatorText.h"
#include "views/LinkIndicatorComponent.h"

#include <gtest/gtest.h>

#include <tuple>

TEST (LinkIndicator, SaysLinkAndTheOtherPeersAndNothingWhileOff)
{
    const std::pair<int, const char*> cases[] = {
        { -1, "" },
        { 0, "Link \xc2\xb7 no peers" },
        { 1, "Link \xc2\xb7 1 peer" },
        { 2, "Link \xc2\xb7 2 peers" },
        { 12, "Link \xc2\xb7 12 peers" },
    };
    // The dot is two UTF-8 bytes, so the expected text must be decoded as UTF-8 explicitly.
    for (const auto& [peers, text] : cases)
        EXPECT_EQ (linkIndicatorText (peers), juce::String (juce::CharPointer_UTF8 (text))) << peers;

    // "MIDI" after it while the clock runs, alone with Link off
    const std::tuple<int, bool, const char*> both[] = {
        { -1, false, "" },
        { -1, true, "MIDI" },
        { 0, true, "Link \xc2\xb7 no peers \xc2\xb7 MIDI" },
        { 2, false, "Link \xc2\xb7 2 peers" },
    };
    for (const auto& [peers, midi, text] : both)
        EXPECT_EQ (indicatorText (peers, midi), juce::String (juce::CharPointer_UTF8 (text))) << peers << " " << midi;

    // it keeps what it shows until the text changes
    LinkIndicatorComponent indicator;
    indicator.show (3);
    EXPECT_EQ (indicator.shown(), linkIndicatorText (3));
    indicator.show (-1, true);
    EXPECT_EQ (indicator.shown(), "MIDI");
    // Without the second argument MIDI counts as off, so the earlier "MIDI" goes away.
    indicator.show (-1);
    EXPECT_TRUE (indicator.shown().isEmpty());
}
