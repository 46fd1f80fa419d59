#include "storage/CacheFileWriter.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>

namespace
{
FinishedFile bufferOf (const juce::File& target, const std::string& text)
{
    FinishedFile f;
    f.target = target;
    f.name = target.getFileName().toStdString();
    f.totalSize = text.size();
    f.bytes = FileBuffer (text.size());
    f.slotSize = text.size();
    if (! text.empty())
        std::memcpy (f.bytes.data(), text.data(), text.size());
    return f;
}

FinishedFile chunksOf (const juce::File& target, std::initializer_list<const char*> texts)
{
    FinishedFile f;
    f.target = target;
    f.name = target.getFileName().toStdString();
    uint64_t index = 0;
    for (const auto* t : texts)
    {
        f.chunks.push_back ({ index++, juce::MemoryBlock (t, std::strlen (t)) });
        f.totalSize += std::strlen (t);
    }
    return f;
}
} // namespace

// The receiver hands files over and goes on: what does not fit behind a writer that is held
// up is dropped at once and counted, never waited for; what fits is written once it can.
TEST (CacheFileWriter, AFullQueueDropsTheNewestFileWithoutWaiting)
{
    struct Case
    {
        const char* what;
        CacheFileWriter::Limits limits;
        std::vector<std::size_t> sizes; // bytes of each file handed over, in order
        std::vector<bool> taken;
    };

    const Case cases[] = {
        { "two files at most", { 2, 1000 }, { 10, 10, 10 }, { true, true, false } },
        { "100 bytes at most", { 8, 100 }, { 60, 60, 30 }, { true, false, true } },
        { "a file over the whole allowance goes alone", { 8, 100 }, { 500, 10 }, { true, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempHome home;
        const auto folder = home.home().getChildFile ("cache");
        folder.createDirectory();
        CacheFileWriter writer (c.limits);
        std::atomic<int> written { 0 };
        writer.onWritten = [&] { ++written; };

        {
            const auto held = writer.hold();
            for (std::size_t i = 0; i < c.sizes.size(); ++i)
                EXPECT_EQ (writer.submit (bufferOf (folder.getChildFile ("f" + juce::String (i)), std::string (c.sizes[i], 'x'))), c.taken[i]) << i;
        }

        writer.waitUntilIdle();
        int taken = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
        {
            taken += c.taken[i] ? 1 : 0;
            EXPECT_EQ (folder.getChildFile ("f" + juce::String (i)).getSize(), c.taken[i] ? (int64_t) c.sizes[i] : 0) << i;
        }
        EXPECT_EQ (written.load(), taken);
        EXPECT_EQ (writer.writtenCount(), (uint64_t) taken);
        EXPECT_EQ (writer.droppedCount(), (uint64_t) ((int) c.sizes.size() - taken));
    }
}

// Chunks go out joined in the order given; a name that exists by then is left alone, as the
// receiver leaves it; a file that cannot be written is counted; neither is announced as
// written, and both come back.
TEST (CacheFileWriter, WritesJoinedChunksAndLeavesWhatExistsAlone)
{
    TempHome home;
    const auto folder = home.home().getChildFile ("cache");
    folder.createDirectory();
    CacheFileWriter writer;
    std::atomic<int> written { 0 };
    writer.onWritten = [&] { ++written; };

    folder.getChildFile ("there").replaceWithText ("old");
    home.home().getChildFile ("not-a-folder").replaceWithText ("a file stands here");

    EXPECT_TRUE (writer.submit (chunksOf (folder.getChildFile ("joined"), { "ab", "", "cde", "f" })));
    EXPECT_TRUE (writer.submit (chunksOf (folder.getChildFile ("there"), { "new" })));
    EXPECT_TRUE (writer.submit (chunksOf (home.home().getChildFile ("not-a-folder").getChildFile ("x"), { "x" })));
    writer.waitUntilIdle();

    EXPECT_EQ (folder.getChildFile ("joined").loadFileAsString(), "abcdef");
    EXPECT_EQ (folder.getChildFile ("there").loadFileAsString(), "old");
    EXPECT_EQ (written.load(), 1);
    EXPECT_EQ (writer.writtenCount(), 1u);
    EXPECT_EQ (writer.failedCount(), 1u);
    EXPECT_EQ (home.home().getChildFile ("not-a-folder").loadFileAsString(), "a file stands here");

    // the two not written come back whole, for the receiver to hold again
    std::set<std::string> back;
    while (auto file = writer.takeBackUnwritten())
    {
        EXPECT_EQ (file->chunks.size(), 1u);
        back.insert (file->name);
    }
    EXPECT_EQ (back, (std::set<std::string> { "there", "x" }));
}

// A buffer handed over comes back once its file is written, for the next file to fill.
TEST (CacheFileWriter, GivesBuffersBackOnceWritten)
{
    TempHome home;
    const auto folder = home.home().getChildFile ("cache");
    CacheFileWriter writer;
    EXPECT_TRUE (writer.takeBackBuffer().empty());

    auto file = bufferOf (folder.getChildFile ("big"), std::string (3 * 1024 * 1024, 'b'));
    const auto capacity = file.bytes.capacity();
    ASSERT_TRUE (writer.submit (std::move (file)));
    writer.waitUntilIdle();

    EXPECT_EQ (folder.getChildFile ("big").getSize(), 3 * 1024 * 1024);
    const auto back = writer.takeBackBuffer();
    EXPECT_EQ (back.capacity(), capacity);
    EXPECT_TRUE (writer.takeBackBuffer().empty());
}
