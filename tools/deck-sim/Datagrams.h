#pragma once

#include "protocol/Deck.h"
#include "protocol/Meta.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

/** The datagrams the controlling application sends, as the simulator builds them. */
namespace simDatagrams
{
using Bytes = std::vector<uint8_t>;

/** How a sender writes the deck-state fields the protocol leaves open. */
struct DeckFields
{
    double positionUnit = 1.0; // Position and Length in this many units a second; 0: no Position (Length in seconds)
    bool bpm = true;           // false: no BPM key
};

/** Type 1 and the deck-state map: all eleven keys, or fewer and in other units as `fields` says.
    `deck` holds Position and Length in seconds. */
Bytes deckState (const Deck& deck, const DeckFields& fields = {});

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
