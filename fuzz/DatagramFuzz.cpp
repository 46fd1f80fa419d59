// Received datagrams as the receiver dispatches them: decoding into the record slots and the
// beat clocks, and the reassembly of cache files, with the cache folder in a temporary HOME. One input is a
// sequence of datagrams, each preceded by its length (16 bits, little-endian), so chunks of
// one file can meet in one run.
#include "FuzzHome.h"
#include "feed/BeatTracker.h"
#include "platform/AppFolders.h"
#include "net/DatagramDispatch.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    fuzzHome(); // before the folder is named: it lies in HOME
    const auto cache = appFolders::receivedCache();
    DeckSlots decks;
    MetaSlots metas;
    // small limits, so eviction and the caps are reached too
    CacheFileAssembler::Limits limits;
    limits.maxBytes = 64 * 1024;
    limits.maxRecords = 4;
    limits.maxChunks = 256;
    static CacheFileWriter writer; // one thread for the whole run
    CacheFileAssembler reassembly (cache, writer, limits);
    BeatTracker beats;
    bool stored = false;
    double arrival = 1000.0;

    while (size >= 2)
    {
        const auto length = std::min<std::size_t> ((std::size_t) (data[0] | data[1] << 8), size - 2);
        data += 2;
        size -= 2;

        // the receiver drops datagrams over 8192 bytes and never sees empty ones
        if (length > 0 && length <= 8192)
            stored |= dispatchDatagram (data, length, arrival, decks, metas, reassembly, &beats);

        arrival += 1.0 / 60.0;

        data += length;
        size -= length;
    }

    for (std::size_t i = 0; i < 4; ++i)
    {
        const auto meta = metas.copy (i);
        if ((i >= 2 && ! meta.title.empty()) || (meta.deck != 0 && meta.deck != (int32_t) i + 1))
            __builtin_trap(); // slots 2 and 3 are never written; a slot holds its own deck
    }

    // whatever the decks sent, their beat clocks say something sound
    for (const int deck : { 1, 2 })
    {
        const auto clock = beats.clocks().state (deck);
        if (clock.locked && ! (clock.period > 0.0 && std::isfinite (clock.period) && std::isfinite (clock.beatTime) && clock.beatNumber >= 1 && clock.beatNumber <= 4))
            __builtin_trap();
        if (beats.beatRing().latestBeat (deck) < 0 || beats.beatRing().latestBeat (deck) > 4)
            __builtin_trap();
    }

    // whatever was stored stays inside the cache folder, as plain files
    writer.waitUntilIdle();

    if (stored || cache.isDirectory())
    {
        for (const auto& f : fuzzHome().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            if (f.getParentDirectory() != cache)
                __builtin_trap();
        cache.deleteRecursively();
    }

    return 0;
}
