/*
 * Routes a received datagram by its first byte: deck and meta records go into their slots and
 * then, if stored, to the beat tracker, while chunks go to the assembler. Only a chunk can make
 * the result true.
 */
#include "DatagramDispatch.h"

#include "feed/BeatTracker.h"
#include "protocol/DatagramType.h"

DeckObservation observationOf (const Deck& deck, double arrivalTime) noexcept
{
    DeckObservation o;
    o.time = arrivalTime;
    o.beat = deck.beat;
    o.normalizedPosition = deck.normalizedPosition;
    o.position = deck.position;
    o.length = deck.length;
    o.bpm = deck.bpm;
    return o;
}

bool dispatchDatagram (const uint8_t* data, std::size_t size, double arrivalTime, DeckSlots& deckStates,
                       MetaSlots& trackInfos, CacheFileAssembler& reassembly, BeatTracker* beats)
{
    // Must precede the switch, which reads data[0].
    if (data == nullptr || size == 0)
        return false;

    // the type byte is compared as a signed value
    switch (static_cast<DatagramType> (static_cast<int8_t> (data[0])))
    {
        case DatagramType::deck:
        {
            Deck stored;

            // Storing comes first in the condition, so the slots are updated even without a
            // tracker, and `stored` is read only after success.
            if (storeRecordDatagram (data, size, deckStates, trackInfos, &stored) && beats != nullptr)
                beats->observe (stored.deck, observationOf (stored, arrivalTime));

            return false;
        }

        case DatagramType::meta:
        {
            Meta stored;

            if (storeRecordDatagram (data, size, deckStates, trackInfos, nullptr, beats != nullptr ? &stored : nullptr) && beats != nullptr)
                beats->observeTrack (stored);

            return false;
        }

        case DatagramType::fileChunk:
            // A complete file still gives false when the result is notStored or writerFull.
            return reassembly.handleChunk (data, size, arrivalTime) == CacheFileAssembler::Result::stored;

        case DatagramType::request:
        default:
            return false;
    }
}
