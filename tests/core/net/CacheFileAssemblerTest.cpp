#include "net/CacheFileAssembler.h"
#include "support/ChunkBytes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using Result = CacheFileAssembler::Result;

namespace
{
struct Fixture
{
    TempHome temp;
    juce::File folder = temp.home().getChildFile ("cache");
    CacheFileAssembler assembler { folder };

    Result send (const Bytes& d) { return assembler.handleChunk (d.data(), d.size()); }
    juce::String stored (const char* name) const { return folder.getChildFile (name).loadFileAsString(); }

    int filesInFolder() const
    {
        return folder.findChildFiles (juce::File::findFilesAndDirectories, false).size();
    }
};
} // namespace

TEST (CacheFileAssembler, ReassemblesFilesFromChunksInAnyOrder)
{
    struct Step
    {
        std::string name;
        uint64_t total;
        uint32_t index;
        std::string payload;
        Result expected;
    };

    struct Case
    {
        const char* title;
        std::vector<Step> steps;
        std::vector<std::pair<std::string, std::string>> files; // name, content
    };

    const std::string name32 (32, 'f'); // fills the field, no zero byte

    const std::vector<Case> cases {
        { "one chunk", { { "a", 3, 0, "xyz", Result::stored } }, { { "a", "xyz" } } },
        { "indices 2, 0, 1",
          { { "a", 3, 2, "C", Result::held }, { "a", 3, 0, "A", Result::held }, { "a", 3, 1, "B", Result::stored } },
          { { "a", "ABC" } } },
        { "a duplicate counts once, even with other bytes",
          { { "a", 4, 0, "AB", Result::held }, { "a", 4, 0, "XY", Result::held }, { "a", 4, 7, "CD", Result::stored } },
          { { "a", "ABCD" } } },
        { "indices need not start at 0 or follow each other",
          { { "a", 2, 9, "2", Result::held }, { "a", 2, 4, "1", Result::stored } },
          { { "a", "12" } } },
        { "two files interleaved",
          { { "a", 2, 1, "b", Result::held }, { "b", 2, 0, "X", Result::held }, { "a", 2, 0, "a", Result::stored }, { "b", 2, 1, "Y", Result::stored } },
          { { "a", "ab" }, { "b", "XY" } } },
        { "an empty file", { { "e", 0, 0, "", Result::stored } }, { { "e", "" } } },
        { "a 32-byte name", { { name32, 1, 0, "z", Result::stored } }, { { name32, "z" } } },
        { "the latest total size counts",
          { { "a", 9, 0, "AB", Result::held }, { "a", 4, 1, "CD", Result::stored } },
          { { "a", "ABCD" } } },
        { "payloads running past the total never complete",
          { { "a", 3, 0, "AB", Result::held }, { "a", 3, 1, "CD", Result::held } },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        Fixture f;

        for (const auto& s : c.steps)
            EXPECT_EQ (f.send (chunkDatagram (s.name, s.total, s.index, s.payload)), s.expected);

        for (const auto& [name, content] : c.files)
        {
            const auto file = f.folder.getChildFile (name);
            ASSERT_TRUE (file.existsAsFile()) << name;
            EXPECT_EQ (file.getSize(), static_cast<int64_t> (content.size()));
            EXPECT_EQ (file.loadFileAsString().toStdString(), content);
            EXPECT_FALSE (f.assembler.isPending (name));
        }

        EXPECT_EQ (f.filesInFolder(), static_cast<int> (c.files.size()));
    }
}

TEST (CacheFileAssembler, NameEndsAtTheFirstZeroByte)
{
    Fixture f;
    auto d = chunkDatagram ("abc", 1, 0, "q");
    d[5] = 'X'; // after the terminating zero: not part of the name
    EXPECT_EQ (f.send (d), Result::stored);
    EXPECT_EQ (f.stored ("abc"), "q");
}

TEST (CacheFileAssembler, AnExistingFileIsLeftAloneAndTheRecordStays)
{
    Fixture f;
    f.folder.createDirectory();
    f.folder.getChildFile ("a").replaceWithText ("old");

    EXPECT_EQ (f.send (chunkDatagram ("a", 3, 0, "new")), Result::notStored);
    EXPECT_EQ (f.stored ("a"), "old");
    EXPECT_TRUE (f.assembler.isPending ("a"));

    // A folder of that name is left alone too.
    f.folder.getChildFile ("d").createDirectory();
    EXPECT_EQ (f.send (chunkDatagram ("d", 1, 0, "x")), Result::notStored);
    EXPECT_TRUE (f.folder.getChildFile ("d").isDirectory());

    // Once the old file has gone, the next chunk of the name writes the kept chunks.
    f.folder.getChildFile ("a").deleteFile();
    EXPECT_EQ (f.send (chunkDatagram ("a", 3, 0, "zzz")), Result::stored);
    EXPECT_EQ (f.stored ("a"), "new");
}

TEST (CacheFileAssembler, UnsafeNamesAndShortChunksAreDroppedWithoutARecord)
{
    const std::vector<std::pair<const char*, Bytes>> cases {
        { "empty name", chunkDatagram ("", 1, 0, "x") },
        { ".", chunkDatagram (".", 1, 0, "x") },
        { "..", chunkDatagram ("..", 1, 0, "x") },
        { "slash", chunkDatagram ("../../evil", 1, 0, "x") },
        { "absolute", chunkDatagram ("/tmp/evil", 1, 0, "x") },
        { "backslash", chunkDatagram ("..\\evil", 1, 0, "x") },
        { "control byte", chunkDatagram ("a\nb", 1, 0, "x") },
        { "overlong UTF-8 slash", chunkDatagram ("..\xc0\xaf..\xc0\xaf"
                                                 "evil",
                                                 1, 0, "x") },
        { "invalid UTF-8", chunkDatagram ("a\xff", 1, 0, "x") },
        { "header cut short", Bytes (44, 3) },
        { "type byte alone", Bytes { 3 } },
        { "not a chunk", chunkDatagram ("a", 1, 0, "x") },
        { "total over the cap", chunkDatagram ("big", uint64_t { 1 } << 40, 0, "x") },
    };

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        Fixture f;
        auto d = bytes;

        if (juce::String (name) == "not a chunk")
            d[0] = 2;

        EXPECT_EQ (f.send (d), Result::dropped);
        EXPECT_EQ (f.assembler.pendingCount(), 0u);
        EXPECT_EQ (f.temp.home().findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    }

    Fixture f;
    EXPECT_EQ (f.assembler.handleChunk (nullptr, 0), Result::dropped);

    // Names that merely look odd are fine.
    EXPECT_EQ (f.send (chunkDatagram ("..a", 1, 0, "x")), Result::stored);
    EXPECT_EQ (f.send (chunkDatagram ("Caf\xc3\xa9", 1, 0, "x")), Result::stored);
    EXPECT_TRUE (f.folder.getChildFile (juce::String::fromUTF8 ("Caf\xc3\xa9")).existsAsFile());
}

TEST (CacheFileAssembler, AFailedWriteLeavesNothingAndKeepsTheRecord)
{
    Fixture f;
    // A file stands where the cache folder should be.
    f.folder.replaceWithText ("not a folder");

    EXPECT_EQ (f.send (chunkDatagram ("a", 2, 0, "hi")), Result::notStored);
    EXPECT_TRUE (f.assembler.isPending ("a"));
    EXPECT_EQ (f.folder.loadFileAsString(), "not a folder");
    EXPECT_EQ (f.temp.home().findChildFiles (juce::File::findFilesAndDirectories, true).size(), 1);

    // Once the folder can be made, the next chunk of the name stores the file.
    f.folder.deleteFile();
    EXPECT_EQ (f.send (chunkDatagram ("a", 2, 0, "hi")), Result::stored);
    EXPECT_EQ (f.stored ("a"), "hi");
}

TEST (CacheFileAssembler, HeldMemoryStaysUnderTheCaps)
{
    TempHome temp;
    CacheFileAssembler::Limits limits;
    limits.maxBytes = 10000;
    limits.maxRecords = 4;
    limits.maxChunks = 50;
    CacheFileAssembler assembler (temp.home().getChildFile ("cache"), limits);
    auto send = [&] (const Bytes& d) { return assembler.handleChunk (d.data(), d.size()); };

    const std::string kilobyte (1000, 'k');

    // A flood of files that never complete.
    for (uint32_t i = 0; i < 1000; ++i)
    {
        send (chunkDatagram ("file" + std::to_string (i % 37), 9000, i, kilobyte));
        ASSERT_LE (assembler.heldBytes(), limits.maxBytes);
        ASSERT_LE (assembler.pendingCount(), limits.maxRecords);
        ASSERT_LE (assembler.heldChunks(), limits.maxChunks);
    }

    // Empty chunks are bounded by the chunk cap.
    for (uint32_t i = 0; i < 1000; ++i)
        send (chunkDatagram ("empty", 1, i, ""));

    EXPECT_LE (assembler.heldChunks(), limits.maxChunks);

    // The least recently touched record goes first: a file still being fed completes.
    for (uint32_t i = 0; i < 4; ++i)
        send (chunkDatagram ("stale" + std::to_string (i), 5000, 0, kilobyte));

    EXPECT_EQ (send (chunkDatagram ("live", 3000, 0, kilobyte)), Result::held);
    for (uint32_t i = 0; i < 3; ++i)
        send (chunkDatagram ("other" + std::to_string (i), 5000, 0, kilobyte));
    EXPECT_EQ (send (chunkDatagram ("live", 3000, 1, kilobyte)), Result::held);
    EXPECT_EQ (send (chunkDatagram ("live", 3000, 2, kilobyte)), Result::stored);
    EXPECT_FALSE (assembler.isPending ("stale0"));

    // A total at the cap is still accepted; a file as large as the cap can complete.
    const std::string half (5000, 'h');
    EXPECT_EQ (send (chunkDatagram ("full", 10000, 0, half)), Result::held);
    EXPECT_EQ (send (chunkDatagram ("full", 10000, 1, half)), Result::stored);
}
