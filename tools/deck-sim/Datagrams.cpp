/*
 * Builds the datagrams the deck simulator sends. Records are a type byte, 1 for deck state or 2
 * for track info, followed by a MessagePack map; files are cut into chunks that each begin with a
 * ChunkHeader. The functions keep no state, and the random ones draw from the caller's generator,
 * so the same seed gives the same datagrams. Malformed datagrams for tests come from hostile(),
 * which partly uses the regular builders with bad values.
 */
#include "Datagrams.h"

#include "protocol/ChunkHeader.h"

#include <msgpack.hpp>

#include <algorithm>

namespace simDatagrams
{
namespace
{
Bytes withType (uint8_t type, const msgpack::sbuffer& body)
{
    Bytes b (body.size() + 1);
    b[0] = type;
    std::copy_n (body.data(), body.size(), b.begin() + 1);
    return b;
}

// Packs one key and its value. Each call counts as one of the entries announced by pack_map.
template <typename Value>
void entry (msgpack::packer<msgpack::sbuffer>& p, const char* key, const Value& value)
{
    p.pack (std::string (key));
    p.pack (value);
}

Bytes chunkHeader (const std::string& name, uint64_t total, uint32_t index)
{
    Bytes b (ChunkHeader::size);
    ChunkHeader::write (b.data(), name, total, index);
    return b;
}
} // namespace

Bytes deckState (const Deck& d, const DeckFields& fields)
{
    // A unit of 0 leaves Position out. Length is still sent then, in seconds, as its unit falls
    // back to 1.
    const auto withPosition = fields.positionUnit > 0.0;
    const auto lengthUnit = withPosition ? fields.positionUnit : 1.0;
    msgpack::sbuffer body;
    msgpack::packer<msgpack::sbuffer> p (body);
    // Nine entries are always sent, and Position and BPM are added to the count only if they
    // follow. The count must match the calls below, or the reader would run past the map or stop
    // early.
    p.pack_map (9u + (withPosition ? 1u : 0u) + (fields.bpm ? 1u : 0u));
    entry (p, "Pitch", d.pitch);
    if (withPosition)
        entry (p, "Position", d.position * fields.positionUnit);
    // Sent as it stands: positionUnit applies to Position and Length only.
    entry (p, "Position2", d.position2);
    entry (p, "NormalizedPosition", d.normalizedPosition);
    if (fields.bpm)
        entry (p, "BPM", d.bpm);
    entry (p, "Length", d.length * lengthUnit);
    entry (p, "EQLow", d.eqLow);
    entry (p, "EQMid", d.eqMid);
    entry (p, "EQHigh", d.eqHigh);
    entry (p, "Deck", d.deck);
    entry (p, "Beat", d.beat);
    return withType (1, body);
}

Bytes trackInfo (const Meta& m)
{
    msgpack::sbuffer body;
    msgpack::packer<msgpack::sbuffer> p (body);
    p.pack_map (5);
    entry (p, "Deck", m.deck);
    entry (p, "Title", m.title);
    entry (p, "Artist", m.artist);
    entry (p, "Album", m.album);
    entry (p, "FilePath", m.filePath);
    return withType (2, body);
}

std::vector<Bytes> chunks (const std::string& name, const Bytes& file, std::size_t payloadSize)
{
    // A payload size of 0 would leave offset where it is and the loop below would never end.
    payloadSize = std::clamp<std::size_t> (payloadSize, 1, maxChunkPayload);
    std::vector<Bytes> out;
    uint32_t index = 0;

    // The second condition lets an empty file through once, as a header without payload. Otherwise
    // 20 bytes with a payload size of 8 give offsets 0, 8 and 16, with 8, 8 and 4 bytes and
    // indexes 0 to 2.
    for (std::size_t offset = 0; offset < file.size() || (file.empty() && out.empty()); offset += payloadSize, ++index)
    {
        // Each header carries the size of the whole file, not of its own chunk.
        auto b = chunkHeader (name, file.size(), index);
        const auto end = std::min (file.size(), offset + payloadSize);
        b.insert (b.end(), file.begin() + (std::ptrdiff_t) offset, file.begin() + (std::ptrdiff_t) end);
        out.push_back (std::move (b));

        if (file.empty())
            break;
    }

    return out;
}

std::vector<Bytes> shuffledWithDuplicates (std::vector<Bytes> c, std::mt19937& random, int duplicateEvery)
{
    // Taken before copies are added, so that a copy is not itself considered for copying. A
    // duplicateEvery of 3 repeats about one chunk in three; 0 or less repeats none and avoids a
    // division by zero.
    const auto original = c.size();

    for (std::size_t i = 0; i < original; ++i)
        if (duplicateEvery > 0 && random() % (unsigned) duplicateEvery == 0)
            c.push_back (c[i]);

    std::shuffle (c.begin(), c.end(), random);
    return c;
}

Bytes hostile (std::mt19937& random)
{
    // Gives 0 to 11; 11 has no case of its own and falls to the default.
    const auto pick = random() % 12;
    const auto byte = [&] { return (uint8_t) (random() & 0xff); };

    switch (pick)
    {
        case 0: // not MessagePack at all, after a valid type
        {
            Bytes b (1 + random() % 200);
            b[0] = (uint8_t) (1 + random() % 2);
            for (std::size_t i = 1; i < b.size(); ++i)
                b[i] = byte();
            return b;
        }
        case 1: // a map that announces more than it holds
            return { 1, 0xdf, 0xff, 0xff, 0xff, 0xff, 0xa4, 'D', 'e', 'c', 'k' };
        case 2: // nesting far deeper than any sender needs
        {
            Bytes b (5001, 0x91);
            b[0] = 2;
            return b;
        }
        case 3: // wrong deck numbers
        {
            Deck d;
            d.deck = std::vector<int> { 0, 3, -1, 1000000, 4 }[random() % 5];
            d.beat = 2;
            return deckState (d);
        }
        case 4:
        {
            Meta m;
            // The title lets a test see whether a record for one of these decks was stored.
            m.deck = (int32_t) (random() % 2 == 0 ? 0 : 7);
            m.title = "ghost";
            return trackInfo (m);
        }
        case 5: // chunk headers cut short
        {
            Bytes b (1 + random() % 44);
            b[0] = 3;
            for (std::size_t i = 1; i < b.size(); ++i)
                b[i] = byte();
            return b;
        }
        case 6: // longer than any datagram the viewer accepts
            return Bytes (8193 + random() % 1000, 1);
        case 7: // unsafe names
        {
            // The draw below uses the number of names, 8, so both have to change together. One
            // byte of payload makes the file complete in a single chunk, which leaves only the
            // name as a reason to refuse it.
            static const char* names[] = { "../escape", "/etc/passwd", "..", ".", "a/b", "a\\b", "\x01name", "" };
            const Bytes payload { 'x' };
            return chunks (names[random() % 8], payload).front();
        }
        case 8: // chunks of files that never complete
        {
            // Announces 64 MiB but brings 1000 bytes, under one of 100000 names, so the chunks
            // drawn hardly ever belong together.
            auto b = chunkHeader ("never" + std::to_string (random() % 100000), 64 * 1024 * 1024, (uint32_t) (random() % 8000));
            b.resize (b.size() + 1000, 7);
            return b;
        }
        case 9: // a total beyond any limit
            // The largest 64-bit value: adding anything to it wraps around to a small number.
            return chunkHeader ("huge", ~0ull, 0);
        case 10: // types nobody speaks
            return { (uint8_t) (4 + random() % 250), byte(), byte() };
        default: // the type byte alone
            return { (uint8_t) (1 + random() % 3) };
    }
}
} // namespace simDatagrams
