#pragma once

#include "support/MsgPackBytes.h"

#include <cstring>
#include <string>

/** A chunk datagram: type 3, the name in a 32-byte field (zero-padded unless `rawName`
    fills it), total size, chunk index, payload. */
inline Bytes chunkDatagram (const std::string& name, uint64_t totalSize, uint32_t index, const std::string& payload)
{
    Bytes b (45, 0);
    b[0] = 3;
    std::memcpy (b.data() + 1, name.data(), std::min<size_t> (name.size(), 32));

    for (int i = 0; i < 8; ++i)
        b[33 + i] = static_cast<uint8_t> (totalSize >> (8 * i));

    for (int i = 0; i < 4; ++i)
        b[41 + i] = static_cast<uint8_t> (index >> (8 * i));

    b.insert (b.end(), payload.begin(), payload.end());
    return b;
}
