#pragma once

#include "Deck.h"
#include "Meta.h"
#include "MsgPack.h"
#include "protocol/RecordSlots.h"

#include <cstddef>
#include <cstdint>

using DeckSlots = RecordSlots<Deck>;
using MetaSlots = RecordSlots<Meta>;

/** Builds a Deck from a deck-state map; missing or mistyped keys read as 0. */
Deck decodeDeck (const MsgPack& body);

/** Builds a Meta from a track-info map; missing or mistyped keys read as 0 or empty. */
Meta decodeMeta (const MsgPack& body);

/** Handles one received deck-state (type 1) or track-info (type 2) datagram: parses its
    body, decodes the record and stores it in the slot of its deck number (1 or 2).

    Returns true when a slot was replaced; a deck-state record stored is also copied to
    `storedDeck` when given, a track-info record to `storedMeta`. A body that does not parse, a record for any other deck number
    and a datagram of another type change nothing.
*/
bool storeRecordDatagram (const uint8_t* datagram, std::size_t size, DeckSlots& deckStates, MetaSlots& trackInfos,
                          Deck* storedDeck = nullptr, Meta* storedMeta = nullptr);
