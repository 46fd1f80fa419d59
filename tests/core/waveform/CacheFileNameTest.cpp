/*
 * Checks cache file names against known MD5 sums in lower-case hex. Titles are byte strings: an
 * empty one still has a name, and bytes after the first zero byte do not count.
 */
#include "waveform/CacheFileName.h"

#include <gtest/gtest.h>

TEST (CacheFileName, IsTheMd5OfTheTitlesUtf8BytesInLowerCaseHex)
{
    struct Case
    {
        std::string title;
        const char* name;
    };
    const Case cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" }, // no track yet
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "Caf\xc3\xa9 \xe2\x80\x93 Nachtzug", "7eed9d9ec3ccab32857eac6ec1556a52" },
        { std::string ("ab\0cd", 5), "187ef4436122d1cc2f40dc2b92f0eba0" }, // ends at the first zero byte
    };

    for (const auto& c : cases)
        EXPECT_EQ (cacheFileNameFor (c.title), c.name);
}
