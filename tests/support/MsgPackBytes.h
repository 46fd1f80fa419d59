#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

/** Hand-made MessagePack bytes for tests: values are spelt out byte by byte, so a test
    shows exactly what goes over the wire. */
using Bytes = std::vector<uint8_t>;

/** A string of any length up to 64 KiB: fixstr, str 8 or str 16 as its length needs. */
inline Bytes fixstr (const std::string& s)
{
    Bytes b;

    if (s.size() < 32)
        b = { static_cast<uint8_t> (0xa0 | s.size()) };
    else if (s.size() < 256)
        b = { 0xd9, static_cast<uint8_t> (s.size()) };
    else
        b = { 0xda, static_cast<uint8_t> (s.size() >> 8), static_cast<uint8_t> (s.size() & 0xff) };

    b.insert (b.end(), s.begin(), s.end());
    return b;
}

/** A fixmap of string keys to already-encoded values (at most 15 entries). */
inline Bytes fixmap (std::initializer_list<std::pair<std::string, Bytes>> entries)
{
    Bytes b { static_cast<uint8_t> (0x80 | entries.size()) };

    for (const auto& [key, value] : entries)
    {
        const auto k = fixstr (key);
        b.insert (b.end(), k.begin(), k.end());
        b.insert (b.end(), value.begin(), value.end());
    }

    return b;
}

/** A datagram: the type byte, then the body. */
inline Bytes datagram (uint8_t type, const Bytes& body)
{
    Bytes b { type };
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

inline Bytes concat (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
