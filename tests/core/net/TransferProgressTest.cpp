/*
 * Sends chunks of cache files to an assembler at times written into the tests and checks the list
 * of transfers that is published from it. Chunks pass through send(), which hands one to the
 * assembler and then lets the progress object take in the assembler's state at the same time
 * value; shown() reads the result back. No real clock is involved, so publish intervals and fading
 * are tested by choosing numbers. The last test checks the percentage alone, with no assembler.
 */
#include "net/TransferProgress.h"
#include "support/ChunkBytes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
/** A reassembly and what it publishes, fed chunks at times the test chooses. */
struct Transfers
{
    // Built first and destroyed last, because the folder below lies inside it. The writer likewise
    // comes before the assembler, whose constructor takes it.
    TempHome temp;
    juce::File folder = temp.home().getChildFile ("cache");
    CacheFileWriter writer;
    CacheFileAssembler assembler;
    TransferProgress progress;

    explicit Transfers (CacheFileAssembler::Limits limits = {}) : assembler (folder, writer, limits) {}

    CacheFileAssembler::Result send (const Bytes& d, double now)
    {
        // The update comes after the chunk, so what shown() returns next can already include it.
        const auto result = assembler.handleChunk (d.data(), d.size(), now);
        progress.update (assembler, now);
        return result;
    }

    FileTransfers shown() const { return progress.read(); }
};

std::string name (int i)
{
    return "file" + std::to_string (i);
}
} // namespace

TEST (TransferProgress, AFileArrivingShowsItsBytesRiseAndGoesOnceComplete)
{
    const std::string file = "0123456789abcdef0123456789abcdef"; // fills the name field
    constexpr uint32_t chunks = 12;
    constexpr std::size_t chunkSize = 100;
    // 1163 bytes: eleven chunks of 100 and a last one of 63, which substr() cuts to length by
    // itself.
    const std::string content (chunks * chunkSize - 37, 'w'); // the last chunk is shorter

    std::vector<uint32_t> inOrder (chunks);
    for (uint32_t i = 0; i < chunks; ++i)
        inOrder[i] = i;

    auto shuffled = inOrder;
    // The seed is fixed, so a failure can be repeated.
    std::shuffle (shuffled.begin(), shuffled.end(), std::mt19937 (7));

    for (const auto& [what, order] : { std::pair { "in order", inOrder }, std::pair { "shuffled", shuffled } })
    {
        Transfers t;
        uint64_t sent = 0;
        double now = 100.0;

        for (std::size_t k = 0; k < order.size(); ++k)
        {
            const auto index = order[k];
            const auto payload = content.substr (index * chunkSize, chunkSize);
            sent += payload.size();
            now += 0.05; // longer than the publish interval: every chunk shows

            const auto result = t.send (chunkDatagram (file, content.size(), index, payload), now);
            const auto shown = t.shown();

            if (k + 1 < order.size())
            {
                ASSERT_EQ (result, CacheFileAssembler::Result::held) << what;
                ASSERT_EQ (shown.listedCount, 1u) << what;
                EXPECT_EQ (shown.listed[0].nameView(), file) << what;
                EXPECT_EQ (shown.listed[0].receivedBytes, sent) << what;
                EXPECT_EQ (shown.listed[0].totalBytes, content.size()) << what;
                EXPECT_EQ (shown.listed[0].lastArrival, now) << what;
                // Whole percent, rounded down: 100 of 1163 bytes is 8.
                EXPECT_EQ (shown.listed[0].percent(), (int) (sent * 100 / content.size())) << what;
                ASSERT_TRUE (shown.active (file, now).has_value()) << what;
                EXPECT_EQ (shown.active (file, now)->receivedBytes, sent) << what;
            }
            else
            {
                ASSERT_EQ (result, CacheFileAssembler::Result::stored) << what;
                EXPECT_EQ (shown.listedCount, 0u) << what;
                EXPECT_EQ (shown.activeCount (now), 0) << what;
                // The last chunk returns stored before the file need be on disk, so the size is
                // read only once the writer is done.
                t.writer.waitUntilIdle();
                EXPECT_EQ (t.folder.getChildFile (file).getSize(), (int64_t) content.size()) << what;
            }
        }
    }
}

// A burst publishes at most every interval, yet what it left unpublished comes out at the
// next update after that, with no chunk needed.
TEST (TransferProgress, ABurstPublishesAtIntervalsAndItsLatestBytesAfterIt)
{
    Transfers t;
    // Twenty chunks of 10 bytes make 200 of 1000, so the file stays incomplete throughout.
    const auto chunk = [] (uint32_t index) { return chunkDatagram ("a", 1000, index, std::string (10, 'x')); };

    t.send (chunk (0), 10.0); // a new record shows at once
    ASSERT_EQ (t.shown().listedCount, 1u);
    EXPECT_EQ (t.shown().listed[0].receivedBytes, 10u);

    // Chunks 1 to 19 arrive from 10.001 to 10.019, within one interval of the first publish, so
    // the list still shows 10 bytes.
    for (uint32_t i = 1; i < 20; ++i)
        t.send (chunk (i), 10.0 + i * 0.001);

    EXPECT_EQ (t.shown().listed[0].receivedBytes, 10u);

    t.progress.update (t.assembler, 10.0 + 2 * TransferProgress::publishInterval);
    EXPECT_EQ (t.shown().listed[0].receivedBytes, 200u);
    // The arrival time of chunk 19, not the time of the update that published it.
    EXPECT_DOUBLE_EQ (t.shown().listed[0].lastArrival, 10.019);
}

// A file that stops arriving is no longer counted after a while, though still held; one
// pushed out by the record cap goes from the list at once.
TEST (TransferProgress, AStalledFileFadesAndADroppedOneGoes)
{
    CacheFileAssembler::Limits limits;
    limits.maxRecords = 2;
    Transfers t (limits);

    t.send (chunkDatagram ("stalled", 100, 0, "x"), 50.0);
    const auto active = FileTransfers::activeSeconds;

    struct Case
    {
        double now;
        bool shown;
    };

    // Nothing is sent or updated between these cases: the same published list is asked at
    // different times, and the reader's time alone decides what counts as active. Both sides of
    // the limit are tried 0.01 s away from it.
    for (const auto& c : { Case { 50.0, true }, Case { 50.0 + active - 0.01, true }, Case { 50.0 + active + 0.01, false }, Case { 60.0, false } })
    {
        const auto shown = t.shown();
        EXPECT_EQ (shown.active ("stalled", c.now).has_value(), c.shown) << c.now;
        EXPECT_EQ (shown.activeCount (c.now), c.shown ? 1 : 0) << c.now;
        EXPECT_EQ (shown.listedCount, 1u) << "still held";
    }

    t.send (chunkDatagram ("second", 100, 0, "x"), 60.0);
    ASSERT_EQ (t.shown().listedCount, 2u);

    // a third record pushes out the least recently touched
    t.send (chunkDatagram ("third", 100, 0, "x"), 60.001);
    const auto shown = t.shown();
    ASSERT_EQ (shown.listedCount, 2u);
    EXPECT_EQ (shown.listed[0].nameView(), "third");
    EXPECT_EQ (shown.listed[1].nameView(), "second");
    EXPECT_FALSE (t.assembler.isPending ("stalled"));
}

// More files than the list holds: the newest are listed, the rest counted, and a flood of
// names past the record cap still counts what is held.
TEST (TransferProgress, MoreFilesThanTheListHoldsAreCounted)
{
    struct Case
    {
        int files;
        std::size_t maxRecords;
        int held;
    };

    const auto listed = (int) FileTransfers::maxListed;

    for (const auto& c : { Case { listed, 64, listed }, Case { listed + 1, 64, listed + 1 }, Case { 40, 64, 40 }, Case { 300, 64, 64 } })
    {
        CacheFileAssembler::Limits limits;
        limits.maxRecords = c.maxRecords;
        Transfers t (limits);

        for (int i = 0; i < c.files; ++i)
            t.send (chunkDatagram (name (i), 100, 0, "xy"), 10.0 + i * 0.01);

        const auto shown = t.shown();
        // One step after the last arrival. With 300 files the 64 held are 236 to 299, the oldest
        // from 12.36, so at 13.0 all are recent enough to count.
        const auto now = 10.0 + c.files * 0.01;
        ASSERT_EQ ((int) shown.listedCount, std::min (c.held, listed)) << c.files;
        EXPECT_EQ ((int) (shown.listedCount + shown.unlistedCount), c.held) << c.files;
        EXPECT_EQ (shown.activeCount (now), c.held) << c.files;
        // Names passed in are left out of the count; here the newest file.
        EXPECT_EQ (shown.activeCount (now, { name (c.files - 1) }), c.held - 1) << c.files;

        // newest first
        for (int k = 0; k < (int) shown.listedCount; ++k)
            EXPECT_EQ (shown.listed[(std::size_t) k].nameView(), name (c.files - 1 - k)) << c.files;

        // the unlisted files stalled, the listed ones go on
        const auto later = now + FileTransfers::activeSeconds;
        for (int i = c.files - listed; i < c.files; ++i)
            t.send (chunkDatagram (name (i), 100, 1, "zz"), later);

        // The chunks above share one time, so a publish may still be owed; this update brings it
        // out. The listed files are then 1 s old, the others more than activeSeconds.
        t.progress.update (t.assembler, later + 1.0);
        EXPECT_EQ (t.shown().activeCount (later + 1.0), std::min (c.held, listed)) << c.files;
    }
}

TEST (FileTransfer, PercentIsWholeAndReachesAHundredOnlyWhenComplete)
{
    struct Case
    {
        uint64_t received, total;
        int percent;
    };

    // The largest 64-bit value, where received * 100 would wrap. Half of it, rounded down, is just
    // under 50 percent and gives 49; a total of 0 counts as complete.
    const auto huge = ~uint64_t { 0 };

    for (const auto& c : { Case { 0, 100, 0 }, Case { 42, 100, 42 }, Case { 999, 1000, 99 }, Case { 1000, 1000, 100 },
                           Case { 0, 0, 100 }, Case { huge / 2, huge, 49 }, Case { huge - 1, huge, 99 } })
    {
        FileTransfer f;
        f.receivedBytes = c.received;
        f.totalBytes = c.total;
        EXPECT_EQ (f.percent(), c.percent) << c.received << " of " << c.total;
    }
}
