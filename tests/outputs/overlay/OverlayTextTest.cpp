/*
 * Pins the exact JSON text made for strings, numbers, a history array, a state object and three
 * kinds of message. Strings and numbers are checked alone, and the state test then nests them,
 * taking its history part from historyJson. Comparisons are byte for byte, so a changed space or
 * key order fails here.
 */
#include "outputs/overlay/OverlayText.h"

#include <gtest/gtest.h>

using namespace overlayText;

TEST (OverlayText, JsonStringsOfOddTexts)
{
    const struct
    {
        // The control-character row passes a length of 9 because a plain C string would end at the
        // NUL after "nul"; 0x1f and 0x7f are joined on after it.
        std::string in, json;
    } rows[] = {
        { "", "\"\"" },
        { "plain", "\"plain\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "back\\slash", "\"back\\\\slash\"" },
        { "line\nbreak\r\ttab", "\"line\\nbreak\\r\\ttab\"" },
        { std::string ("nul\0bell\x07", 9) + "\x1f\x7f", "\"nul\\u0000bell\\u0007\\u001f\\u007f\"" },
        { "</script>", "\"</script>\"" },
        // non-Latin text passes as its UTF-8 bytes
        { "\xe6\x9d\xb1\xe4\xba\xac \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 \xf0\x9f\x8e\xb5", "\"\xe6\x9d\xb1\xe4\xba\xac \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 \xf0\x9f\x8e\xb5\"" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (jsonString (row.in), row.json) << row.in;
}

TEST (OverlayText, Numbers)
{
    EXPECT_EQ (jsonNumber (0.0), "0.0");
    EXPECT_EQ (jsonNumber (-0.0), "0.0");
    EXPECT_EQ (jsonNumber (123.0), "123.0");
    EXPECT_EQ (jsonNumber (123.4567), "123.457");
    EXPECT_EQ (jsonNumber (-1.5), "-1.5");
    // JSON has no form for NaN or infinity, so both come out as 0.0, as does the finite but huge
    // 1.0e300.
    EXPECT_EQ (jsonNumber (std::numeric_limits<double>::quiet_NaN()), "0.0");
    EXPECT_EQ (jsonNumber (std::numeric_limits<double>::infinity()), "0.0");
    EXPECT_EQ (jsonNumber (1.0e300), "0.0");
}

TEST (OverlayText, StateHistoryAndMessages)
{
    DeckView one { 1, "T\"1", "A1", "Al1", 120.0, 10.5, 100.25, true, 3 };
    DeckView two;
    two.deck = 2;
    const PlayedTrack played { 1797282185, 1, "T", "", "", 128.0 };

    EXPECT_EQ (historyJson ({}), "[]");
    EXPECT_EQ (historyJson ({ played }),
               "[{\"playedAt\": \"2026-12-14T21:03:05Z\", \"deck\": 1, \"title\": \"T\", \"artist\": \"\", \"album\": \"\", \"bpm\": 128.0}]");

    const auto state = stateJson (2, 1, one, two, { played });
    EXPECT_EQ (state,
               "{\"selected\": 2, \"now\": 1, \"decks\": ["
               "{\"deck\": 1, \"title\": \"T\\\"1\", \"artist\": \"A1\", \"album\": \"Al1\", \"bpm\": 120.0, \"elapsed\": 10.5, \"remaining\": 100.25, \"playing\": true, \"beat\": 3}, "
               "{\"deck\": 2, \"title\": \"\", \"artist\": \"\", \"album\": \"\", \"bpm\": 0.0, \"elapsed\": 0.0, \"remaining\": 0.0, \"playing\": false, \"beat\": 0}], "
               "\"history\": "
                   + historyJson ({ played }) + "}");
    // The message reuses the state text: substr (1) drops its opening brace and the type member
    // goes in front, which needs a state with at least one member.
    EXPECT_EQ (stateMessage (state), "{\"type\": \"state\", " + state.substr (1));
    EXPECT_EQ (beatMessage (2, 4), "{\"type\": \"beat\", \"deck\": 2, \"beat\": 4}");
    EXPECT_EQ (timeMessage (1, 1.25, 2.0), "{\"type\": \"time\", \"deck\": 1, \"elapsed\": 1.25, \"remaining\": 2.0}");
}
