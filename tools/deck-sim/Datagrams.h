#pragma once

#include "net/Deck.h"
#include "net/Meta.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

/** The datagrams the controlling application sends, as the simulator builds them. */
namespace simDatagrams
{
using Bytes = std::vector<uint8_t>;

/** Type 1 and the deck-state map with all eleven keys. */
Bytes deckState (const Deck& deck);

/** Type 2 and the track-info map. */
Bytes trackInfo (const Meta& meta);

/** Largest payload that keeps a chunk datagram within 8192 bytes. */
constexpr std::size_t maxChunkPayload = 8192 - 45;

/** A file cut into chunk datagrams of at most `payloadSize` bytes, in index order. An empty
    file is one chunk with no payload. */
std::vector<Bytes> chunks (const std::string& name, const Bytes& file, std::size_t payloadSize = maxChunkPayload);

/** The same chunks shuffled, with about one in `duplicateEvery` sent twice. */
std::vector<Bytes> shuffledWithDuplicates (std::vector<Bytes> chunks, std::mt19937& random, int duplicateEvery = 20);

/** Bad input of every kind the viewer must survive, chosen by `random`: malformed
    MessagePack, wrong deck numbers, truncated and oversized datagrams, unsafe chunk names,
    chunks of files that never complete. */
Bytes hostile (std::mt19937& random);
} // namespace simDatagrams
