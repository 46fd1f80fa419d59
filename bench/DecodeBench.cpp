// Cost of handling one deck-state datagram (parse, decode, store) against the parse alone.
#include "protocol/MsgPack.h"
#include "protocol/RecordDecoding.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// A deck-state map as the controlling application sends it: eleven keys.
std::vector<uint8_t> deckStateDatagram()
{
    // The leading 1 stands ahead of the MessagePack map. 0x8b is the map header 0x80 | 11, so its
    // low four bits must change with the number of key calls below.
    std::vector<uint8_t> d { 1, 0x8b };
    auto key = [&] (const std::string& k) {
        // This one-byte string header holds lengths up to 31 only: "NormalizedPosition" has 18
        // characters and gives 0xb2.
        d.push_back (static_cast<uint8_t> (0xa0 | k.size()));
        d.insert (d.end(), k.begin(), k.end());
    };
    auto f64 = [&] (double v) {
        uint64_t bits;
        std::memcpy (&bits, &v, 8);
        d.push_back (0xcb);
        // MessagePack numbers are big-endian; shifting from the top byte down gives that order
        // whatever the host's own.
        for (int i = 7; i >= 0; --i)
            d.push_back (static_cast<uint8_t> (bits >> (8 * i)));
    };
    auto f32 = [&] (float v) {
        uint32_t bits;
        std::memcpy (&bits, &v, 4);
        d.push_back (0xca);
        for (int i = 3; i >= 0; --i)
            d.push_back (static_cast<uint8_t> (bits >> (8 * i)));
    };

    // clang-format off
    key ("Pitch"); f64 (1.02);
    key ("Position"); f64 (61.5);
    key ("Position2"); f64 (61.4);
    key ("NormalizedPosition"); f64 (0.27);
    key ("BPM"); f64 (124.0);
    key ("Length"); f64 (228.0);
    key ("EQLow"); f32 (0.5f);
    key ("EQMid"); f32 (0.5f);
    key ("EQHigh"); f32 (0.5f);
    // Integers from 0 to 127 are their own one-byte encoding, so the value needs no type byte.
    key ("Deck"); d.push_back (1);
    key ("Beat"); d.push_back (3);
    // clang-format on
    return d;
}
} // namespace

static void BM_ParseOnly (benchmark::State& state)
{
    const auto d = deckStateDatagram();

    for (auto _ : state)
    {
        std::string error;
        // Parsing starts past the leading byte, at the map header.
        auto v = MsgPack::parse (d.data() + 1, d.size() - 1, error);
        benchmark::DoNotOptimize (v);
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_ParseOnly);

static void BM_ParseDecodeStore (benchmark::State& state)
{
    const auto d = deckStateDatagram();
    // The slots are built outside the timed loop and kept across iterations, so their construction
    // is not measured.
    DeckSlots decks;
    MetaSlots metas;

    for (auto _ : state)
        benchmark::DoNotOptimize (storeRecordDatagram (d.data(), d.size(), decks, metas));

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_ParseDecodeStore);

BENCHMARK_MAIN();
