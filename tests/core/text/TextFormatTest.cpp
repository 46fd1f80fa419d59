/*
 * Runs tables of literal inputs through the text helpers and compares the exact strings that come
 * out.
 */
#include "text/TextFormat.h"

#include <gtest/gtest.h>

TEST (TextFormat, CleanUtf8KeepsValidUtf8AndReplacesEveryBadByte)
{
    // U+FFFD in UTF-8, expected once per bad byte rather than once per bad sequence: the three
    // bytes e0 80 af give three of them.
    const std::string fffd = "\xef\xbf\xbd";
    const struct
    {
        // "a\xff" and "b" are joined at run time because a hex escape would take the b as another
        // digit.
        std::string in, out;
    } rows[] = {
        { "abc", "abc" },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5" },
        { std::string ("a\xff") + "b", "a" + fffd + "b" },
        { "\xc3", fffd },                                  // cut short at the end
        { "\xc3(", fffd + "(" },                           // a missing continuation
        { "\xc0\xaf", fffd + fffd },                       // overlong '/'
        { "\xe0\x80\xaf", fffd + fffd + fffd },            // overlong, three bytes
        { "\xed\xa0\x80", fffd + fffd + fffd },            // a UTF-16 surrogate
        { "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd }, // beyond U+10FFFF
        { "\x80", fffd },                                  // a lone continuation
    };

    for (const auto& row : rows)
        EXPECT_EQ (textFormat::cleanUtf8 (row.in), row.out) << row.in;
}

TEST (TextFormat, Decimals)
{
    EXPECT_EQ (textFormat::decimal (123.4567), "123.457");
    // Negative zero loses its sign, and one decimal stays.
    EXPECT_EQ (textFormat::decimal (-0.0), "0.0");
}
