/*
 * Turns a received datagram into a Deck or Meta record and puts it in the shared slots. The first
 * byte picks the decoder, the rest is parsed as one MessagePack value, and the record's own deck
 * number picks the slot. The checks all come before the slot is replaced, so a refused datagram
 * leaves the slots and the caller's copies untouched.
 */
#include "RecordDecoding.h"

#include "DatagramType.h"

#include <string>

Deck decodeDeck (const MsgPack& body)
{
    Deck d;
    d.pitch = body["Pitch"].float64Value();
    d.position = body["Position"].float64Value();
    d.position2 = body["Position2"].float64Value();
    d.normalizedPosition = body["NormalizedPosition"].float64Value();
    d.bpm = body["BPM"].float64Value();
    d.length = body["Length"].float64Value();
    d.eqLow = body["EQLow"].float32Value();
    d.eqMid = body["EQMid"].float32Value();
    d.eqHigh = body["EQHigh"].float32Value();
    d.deck = body["Deck"].int32Value();
    d.beat = body["Beat"].int32Value();
    return d;
}

Meta decodeMeta (const MsgPack& body)
{
    Meta m;
    m.deck = body["Deck"].int32Value();
    m.title = body["Title"].stringValue();
    m.artist = body["Artist"].stringValue();
    m.album = body["Album"].stringValue();
    m.filePath = body["FilePath"].stringValue();
    return m;
}

namespace
{
// A body that is no map, or has no numeric "Deck", decodes to deck 0 and is refused here; a
// floating 2.9 truncates to 2 and passes.
bool isDeckNumber (int32_t deck) noexcept
{
    return deck == 1 || deck == 2;
}
} // namespace

bool storeRecordDatagram (const uint8_t* datagram, std::size_t size, DeckSlots& deckStates, MetaSlots& trackInfos,
                          Deck* storedDeck, Meta* storedMeta)
{
    if (datagram == nullptr || size < 1)
        return false;

    const auto type = static_cast<DatagramType> (static_cast<int8_t> (datagram[0]));

    if (type != DatagramType::deck && type != DatagramType::meta)
        return false;

    // Each datagram is judged by its own parse alone.
    std::string error;
    // A datagram of just the type byte leaves zero bytes to parse, which sets `error`.
    const auto body = MsgPack::parse (datagram + 1, size - 1, error);

    if (! error.empty())
        return false;

    if (type == DatagramType::deck)
    {
        auto record = decodeDeck (body);

        if (! isDeckNumber (record.deck))
            return false;

        deckStates.replace (static_cast<std::size_t> (record.deck - 1), record);

        if (storedDeck != nullptr)
            *storedDeck = record;

        return true;
    }

    auto record = decodeMeta (body);

    if (! isDeckNumber (record.deck))
        return false;

    const auto slot = static_cast<std::size_t> (record.deck - 1);

    // Must come before the move below, which may leave the texts of `record` empty.
    if (storedMeta != nullptr)
        *storedMeta = record;

    trackInfos.replace (slot, std::move (record));
    return true;
}
