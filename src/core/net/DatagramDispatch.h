#pragma once

#include "CacheFileAssembler.h"
#include "beatclock/DeckObservation.h"
#include "protocol/RecordDecoding.h"

#include <cstddef>
#include <cstdint>

class BeatTracker;

/** A deck-state record as the beat clock reads it, arrived at `arrivalTime`. */
DeckObservation observationOf (const Deck& deck, double arrivalTime) noexcept;

/** Hands one received datagram (at least one byte) to where its type belongs: deck state and
    track info to the record slots, each stored deck state and track info also to the beat
    tracker (when given; deck state with `arrivalTime`, and on to the deck feed), chunks to the reassembly (with it too); other types are ignored.
    Returns true when the datagram completed a cache file that is now handed to be written. */
bool dispatchDatagram (const uint8_t* data, std::size_t size, double arrivalTime, DeckSlots& deckStates,
                       MetaSlots& trackInfos, CacheFileAssembler& reassembly, BeatTracker* beats);
