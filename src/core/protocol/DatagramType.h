#pragma once

#include <cstddef>
#include <cstdint>

/** The first byte of every datagram. */
enum class DatagramType : int8_t
{
    deck = 1,
    meta = 2,
    fileChunk = 3,
    request = 9
};

/** The largest datagram the viewer handles; a longer one is dropped whole. */
constexpr std::size_t maxDatagramSize = 8192;

/** Where the controlling application listens for the viewer's request datagram. */
constexpr int requestPort = 7000;
