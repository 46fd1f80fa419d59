/*
 * Feeds hand-built MessagePack bytes to MsgPack::parse and checks what the typed readers, the key
 * lookup and the error text give back. Tests that expect success mostly go through parseOk, while
 * those that look at the error string themselves call parse directly. Together the expectations
 * fix a forgiving contract: a value of the wrong type reads as 0 or an empty string, a failed
 * lookup gives a null value, and a failed parse gives a null value plus a message instead of an
 * exception.
 */
#include "protocol/MsgPack.h"
#include "support/MsgPackBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// A parse error is recorded without ending the test, because EXPECT_EQ does not return. The caller
// still gets a value, so later expectations may fail as a consequence of the first one.
MsgPack parseOk (const Bytes& bytes)
{
    std::string error;
    auto value = MsgPack::parse (bytes.data(), bytes.size(), error);
    EXPECT_EQ (error, "");
    return value;
}

// One encoded value with the result wanted from each of the four readers. The integer reader keeps
// the low 32 bits of wide integers: uint 32 0xffffffff gives -1 and uint 64 0x100000002 gives 2.
// The float column is rounded, since a float holds 24 significant bits: 4294967295 and 4294967298
// both become 4294967296.
struct ReaderCase
{
    const char* name;
    Bytes value;
    double asFloat64;
    float asFloat32;
    int32_t asInt32;
    std::string asString;
};

// Every MessagePack type, read as each of the four field types.
const std::vector<ReaderCase> readerCases {
    // clang-format off
    { "positive fixint",  { 0x05 },                                              5.0,  5.0f,  5,   "" },
    { "negative fixint",  { 0xfb },                                             -5.0, -5.0f, -5,   "" },
    { "uint 8",           { 0xcc, 0xff },                                      255.0, 255.0f, 255, "" },
    { "uint 16",          { 0xcd, 0x01, 0x00 },                                256.0, 256.0f, 256, "" },
    { "uint 32",          { 0xce, 0xff, 0xff, 0xff, 0xff },               4294967295.0, 4294967296.0f, -1, "" },
    { "uint 64",          { 0xcf, 0, 0, 0, 1, 0, 0, 0, 2 },               4294967298.0, 4294967296.0f, 2, "" },
    { "int 8",            { 0xd0, 0x80 },                                     -128.0, -128.0f, -128, "" },
    { "int 16",           { 0xd1, 0xff, 0x00 },                               -256.0, -256.0f, -256, "" },
    { "int 32",           { 0xd2, 0x80, 0, 0, 0 },                     -2147483648.0, -2147483648.0f, std::numeric_limits<int32_t>::min(), "" },
    { "int 64",           { 0xd3, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xfe }, -4294967298.0, -4294967296.0f, -2, "" },
    { "float 32",         { 0xca, 0x40, 0x20, 0x00, 0x00 },                      2.5,  2.5f,  2,   "" },
    { "float 32 negative",{ 0xca, 0xc0, 0x20, 0x00, 0x00 },                     -2.5, -2.5f, -2,   "" },
    { "float 64 2.9",     { 0xcb, 0x40, 0x07, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33 }, 2.9, 2.9f, 2, "" },
    { "float 64 0.1",     { 0xcb, 0x3f, 0xb9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a }, 0.1, 0.1f, 0, "" },
    { "fixstr",           { 0xa3, 'a', 'b', 'c' },                               0.0, 0.0f, 0, "abc" },
    { "str 8",            { 0xd9, 0x02, '1', '2' },                              0.0, 0.0f, 0, "12" },
    { "str 16",           { 0xda, 0x00, 0x02, 'x', 'y' },                        0.0, 0.0f, 0, "xy" },
    { "str 32",           { 0xdb, 0x00, 0x00, 0x00, 0x02, 0xc3, 0xa9 },         0.0, 0.0f, 0, "\xc3\xa9" },
    { "str with zero",    { 0xa3, 'a', 0x00, 'b' },                              0.0, 0.0f, 0, std::string ("a\0b", 3) },
    { "nil",              { 0xc0 },                                              0.0, 0.0f, 0, "" },
    { "true",             { 0xc3 },                                              0.0, 0.0f, 0, "" },
    { "false",            { 0xc2 },                                              0.0, 0.0f, 0, "" },
    { "bin 8",            { 0xc4, 0x02, '4', '2' },                              0.0, 0.0f, 0, "" },
    { "bin 16",           { 0xc5, 0x00, 0x01, '4' },                             0.0, 0.0f, 0, "" },
    { "bin 32",           { 0xc6, 0x00, 0x00, 0x00, 0x01, '4' },                 0.0, 0.0f, 0, "" },
    { "fixarray",         { 0x92, 0x01, 0x02 },                                  0.0, 0.0f, 0, "" },
    { "array 16",         { 0xdc, 0x00, 0x01, 0x07 },                            0.0, 0.0f, 0, "" },
    { "fixmap",           { 0x81, 0xa1, 'a', 0x01 },                             0.0, 0.0f, 0, "" },
    { "map 16",           { 0xde, 0x00, 0x01, 0xa1, 'a', 0x01 },                 0.0, 0.0f, 0, "" },
    { "fixext 1",         { 0xd4, 0x01, 0x07 },                                  0.0, 0.0f, 0, "" },
    { "ext 8",            { 0xc7, 0x01, 0x01, 0x07 },                            0.0, 0.0f, 0, "" },
    // clang-format on
};
} // namespace

TEST (MsgPackReaders, EveryTypeReadsAsEveryFieldType)
{
    for (const auto& c : readerCases)
    {
        SCOPED_TRACE (c.name);
        // The value is wrapped in a one-entry map because records are read through a key lookup.
        // The lookup must hand back the element with its type intact, or the four readers would
        // not convert it properly.
        const auto body = parseOk (fixmap ({ { "v", c.value } }));
        const auto v = body["v"];

        EXPECT_EQ (v.float64Value(), c.asFloat64);
        EXPECT_EQ (v.float32Value(), c.asFloat32);
        EXPECT_EQ (v.int32Value(), c.asInt32);
        EXPECT_EQ (v.stringValue(), c.asString);

        // The same value read at top level, not looked up, converts the same way.
        const auto top = parseOk (c.value);
        EXPECT_EQ (top.int32Value(), c.asInt32);
    }
}

TEST (MsgPackReaders, FloatsOutsideTheIntegerRangeDoNotOverflow)
{
    // Floating-point input is held at the ends of the int32 range, unlike wide integers, which
    // lose their high bits. So 1e20 gives the maximum and -1e20 the minimum, while NaN has no
    // nearest integer and gives 0. Converting such values with a plain cast would be undefined
    // behaviour in C++.
    const std::vector<std::pair<Bytes, int32_t>> cases {
        { { 0xcb, 0x44, 0x15, 0xaf, 0x1d, 0x78, 0xb5, 0x8c, 0x40 }, std::numeric_limits<int32_t>::max() }, // 1e20
        { { 0xcb, 0xc4, 0x15, 0xaf, 0x1d, 0x78, 0xb5, 0x8c, 0x40 }, std::numeric_limits<int32_t>::min() }, // -1e20
        { { 0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0 }, 0 },                                                     // NaN
        { { 0xca, 0x7f, 0x80, 0, 0 }, std::numeric_limits<int32_t>::max() },                               // +inf
    };

    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ (parseOk (bytes).int32Value(), expected);
}

TEST (MsgPackLookup, MatchesStringKeysExactly)
{
    // 0x86 announces six entries, so the count must change together with the entries: Deck, deck,
    // the binary key, the integer key 7, and Pitch twice. With too high a count the parser would
    // run out of bytes, and with too low a one the last Pitch would go unread.
    const auto body = parseOk (concat (Bytes { 0x86 },
                                       concat (fixstr ("Deck"), concat (Bytes { 0x01 }, concat (fixstr ("deck"), concat (Bytes { 0x02 },
                                                                                                                         // a binary key that spells "Beat" is not a string key
                                                                                                                         concat (Bytes { 0xc4, 0x04, 'B', 'e', 'a', 't', 0x03 },
                                                                                                                                 // an integer key
                                                                                                                                 concat (Bytes { 0x07, 0x04 },
                                                                                                                                         // a key given twice: the later value counts
                                                                                                                                         concat (fixstr ("Pitch"), concat (Bytes { 0x05 }, concat (fixstr ("Pitch"), Bytes { 0x06 })))))))))));

    EXPECT_EQ (body["Deck"].int32Value(), 1);
    EXPECT_EQ (body["deck"].int32Value(), 2);
    // Neither "Deck" nor "deck" may answer for this spelling, since lookup is sensitive to case.
    EXPECT_TRUE (body["DECK"].isNull());
    EXPECT_TRUE (body["Beat"].isNull());
    EXPECT_EQ (body["Pitch"].int32Value(), 6);

    // Looking into something that is not a map gives null, however deep.
    EXPECT_TRUE (body["Deck"]["x"].isNull());
    // A missing key gives a null value that can itself be looked into, so chained lookups need no
    // check between the steps.
    EXPECT_TRUE (body["missing"]["x"].isNull());
    // The array holds "a" followed by 1, which looks like a key and its value in a flat list. It
    // must still not be searched as a map.
    EXPECT_TRUE (parseOk ({ 0x92, 0xa1, 'a', 0x01 })["a"].isNull());
}

TEST (MsgPackLookup, ValueOutlivesLookupsTakenFromIt)
{
    // Declared outside the block so that it outlives both the parsed body and the temporary byte
    // buffer. The text read afterwards must therefore not depend on the lifetime of either one.
    MsgPack inner;
    {
        const auto body = parseOk (fixmap ({ { "Title", fixstr ("kept") } }));
        inner = body["Title"];
    }
    EXPECT_EQ (inner.stringValue(), "kept");
}

TEST (MsgPackParse, ReadsOneValueAndIgnoresWhatFollows)
{
    std::string error;
    // The map is complete after four bytes: one entry, a one-letter key and the value 7. The next
    // byte, 0xc1, is a format error when parsed by itself, so an empty error text shows that
    // parsing stopped before it.
    const Bytes bytes { 0x81, 0xa1, 'a', 0x07, 0xc1, 0xff, 0x00 };
    const auto v = MsgPack::parse (bytes.data(), bytes.size(), error);
    EXPECT_EQ (error, "");
    EXPECT_EQ (v["a"].int32Value(), 7);
}

TEST (MsgPackParse, FailuresSetTheErrorTextAndNeverThrow)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string error;
    };

    // Builds maxDepth + 1 one-element arrays inside each other. The number added at the end
    // completes the innermost one, so the input fails for its depth and not for missing bytes.
    Bytes deep (MsgPack::maxDepth + 1, 0x91);
    deep.push_back (0x01);

    // The error text tells two kinds of failure apart: input that ends too early, and bytes or
    // nesting that are not accepted. The cases with huge claimed sizes carry just a few bytes of
    // content, so the size in a header must not be taken as proof that the data is there.
    const std::vector<Case> cases {
        { "empty", {}, "end of buffer." },
        { "map cut short", { 0x82, 0xa1, 'a', 0x01 }, "end of buffer." },
        { "string cut short", { 0xa5, 'a', 'b' }, "end of buffer." },
        { "uint 64 cut short", { 0xcf, 0x00, 0x01 }, "end of buffer." },
        { "never-used byte 0xc1", { 0xc1 }, "format error." },
        { "array 32 claiming 4 G elements", { 0xdd, 0xff, 0xff, 0xff, 0xff, 0x01 }, "end of buffer." },
        { "map 32 claiming 4 G entries", { 0xdf, 0xff, 0xff, 0xff, 0xff, 0xa1, 'a', 0x01 }, "end of buffer." },
        { "str 32 claiming 4 GiB", { 0xdb, 0xff, 0xff, 0xff, 0xfe, 'a' }, "end of buffer." },
        { "nesting too deep", deep, "format error." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string error;
        MsgPack v;
        // The assignment is inside the macro so that v holds the result of the failed parse. The
        // checks below then show that such a result can be read like a null value, without looking
        // at the error first.
        EXPECT_NO_THROW (v = MsgPack::parse (c.bytes.data(), c.bytes.size(), error));
        EXPECT_EQ (error, c.error);
        EXPECT_TRUE (v.isNull());
        EXPECT_EQ (v.int32Value(), 0);
        EXPECT_EQ (v.stringValue(), "");
    }
}

TEST (MsgPackParse, NestingWithinTheLimitParses)
{
    // Two fewer arrays than in the failing case above, again closed by a number. With both tests
    // in place, a change to how depth is counted shows up if it rejects this input or accepts the
    // deeper one.
    Bytes nested (MsgPack::maxDepth - 1, 0x91);
    nested.push_back (0x01);
    std::string error;
    MsgPack::parse (nested.data(), nested.size(), error);
    EXPECT_EQ (error, "");
}
