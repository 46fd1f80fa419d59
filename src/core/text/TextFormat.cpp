/*
 * Turns raw bytes and doubles into text fit to send. cleanUtf8 steps through its input with
 * sequenceLength, copying each well-formed sequence whole and replacing a byte that starts none.
 * decimal prints three decimals and then trims zeros.
 */
#include "TextFormat.h"

#include <cmath>
#include <cstdio>

namespace textFormat
{
namespace
{
constexpr const char* replacement = "\xef\xbf\xbd";

// the length of the well-formed UTF-8 sequence at `i`, or 0 (RFC 3629's table)
std::size_t sequenceLength (std::string_view s, std::size_t i)
{
    const auto byte = [&] (std::size_t k) { return (unsigned char) s[k]; };
    const auto b0 = byte (i);
    const auto left = s.size() - i;
    // The length test comes first, so a sequence cut off at the end yields 0 without reading past
    // it.
    const auto tail = [&] (std::size_t k, unsigned char low = 0x80, unsigned char high = 0xbf) {
        return k < left && byte (i + k) >= low && byte (i + k) <= high;
    };

    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xc2 && b0 <= 0xdf)
        return tail (1) ? 2 : 0;
    if (b0 == 0xe0)
        return tail (1, 0xa0) && tail (2) ? 3 : 0;
    if ((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef)
        return tail (1) && tail (2) ? 3 : 0;
    if (b0 == 0xed) // no surrogates
        return tail (1, 0x80, 0x9f) && tail (2) ? 3 : 0;
    if (b0 == 0xf0)
        return tail (1, 0x90) && tail (2) && tail (3) ? 4 : 0;
    if (b0 >= 0xf1 && b0 <= 0xf3)
        return tail (1) && tail (2) && tail (3) ? 4 : 0;
    if (b0 == 0xf4)
        return tail (1, 0x80, 0x8f) && tail (2) && tail (3) ? 4 : 0;
    return 0;
}
} // namespace

std::string cleanUtf8 (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());

    for (std::size_t i = 0; i < bytes.size();)
    {
        if (const auto n = sequenceLength (bytes, i); n > 0)
        {
            out.append (bytes.substr (i, n));
            i += n;
        }
        else
        {
            out += replacement;
            // One byte only, so the next may start a good sequence: e2 82 41 gives two
            // replacements and then A.
            ++i;
        }
    }

    return out;
}

std::string decimal (double value)
{
    if (! std::isfinite (value) || std::abs (value) > 1.0e12)
        return "0.0";

    char text[48];
    std::snprintf (text, sizeof (text), "%.3f", value);
    std::string s (text);

    // 1.500 becomes 1.5, and 2.000 stops at 2.0.
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.')
        s.pop_back();

    // -0.0004 prints as -0.000 and is trimmed to -0.0, so the sign is dropped here.
    return s == "-0.0" ? "0.0" : s;
}
} // namespace textFormat
