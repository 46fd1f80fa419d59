#include "net/CacheFileAssembler.h"
#include "support/ChunkBytes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

using Result = CacheFileAssembler::Result;

namespace
{
/** `result`, once the writer has written what it was handed and its buffers are back: as the
    receiver thread finds things a little later. */
Result settled (CacheFileWriter& writer, CacheFileAssembler& assembler, Result result)
{
    writer.waitUntilIdle();
    assembler.takeBackFromWriter();
    return result;
}

struct Fixture
{
    TempHome temp;
    juce::File folder = temp.home().getChildFile ("cache");
    CacheFileWriter writer;
    CacheFileAssembler assembler { folder, writer };

    Result send (const Bytes& d) { return settled (writer, assembler, assembler.handleChunk (d.data(), d.size())); }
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

// The writer finds the name taken by the time it writes (or cannot write it): the file comes
// back and is held again, whole, in either layout; once the name is free, the next chunk of
// it stores the file, as for a name taken when the file completed.
TEST (CacheFileAssembler, AFileTheWriterCouldNotWriteIsHeldAgain)
{
    const auto content = std::string (2500, 'c') + "end";

    for (const bool placed : { true, false })
    {
        SCOPED_TRACE (placed ? "placed" : "loose");
        Fixture f;
        // equal chunk sizes are placed in one buffer; a shorter one in the middle turns it loose
        const std::vector<std::string> parts = placed ? std::vector<std::string> { content.substr (0, 1000), content.substr (1000, 1000), content.substr (2000) }
                                                      : std::vector<std::string> { content.substr (0, 1000), content.substr (1000, 500), content.substr (1500) };
        const auto t = (uint64_t) content.size();

        {
            const auto held = f.writer.hold();
            for (uint32_t i = 0; i < parts.size(); ++i)
                EXPECT_EQ (f.assembler.handleChunk (chunkDatagram ("a", t, i, parts[i]).data(), 45 + parts[i].size()),
                           i + 1 == parts.size() ? Result::stored : Result::held);
            EXPECT_FALSE (f.assembler.isPending ("a"));
            f.folder.getChildFile ("a").replaceWithText ("taken");
        }

        // handed back and held again: a chunk of the name repeats the completion
        EXPECT_EQ (f.send (chunkDatagram ("b", 1, 0, "x")), Result::stored);
        EXPECT_TRUE (f.assembler.isPending ("a"));
        EXPECT_EQ (f.send (chunkDatagram ("a", t, 1, parts[1])), Result::notStored);
        EXPECT_EQ (f.stored ("a"), "taken");

        f.folder.getChildFile ("a").deleteFile();
        EXPECT_EQ (f.send (chunkDatagram ("a", t, 0, parts[0])), Result::stored);
        EXPECT_EQ (f.stored ("a"), juce::String (content));
        EXPECT_FALSE (f.assembler.isPending ("a"));
        EXPECT_EQ (f.assembler.heldChunks(), 0u);
    }
}

TEST (CacheFileAssembler, HeldMemoryStaysUnderTheCaps)
{
    TempHome temp;
    CacheFileAssembler::Limits limits;
    limits.maxBytes = 10000;
    limits.maxRecords = 4;
    limits.maxChunks = 50;
    CacheFileWriter writer;
    CacheFileAssembler assembler (temp.home().getChildFile ("cache"), writer, limits);
    auto send = [&] (const Bytes& d) { return settled (writer, assembler, assembler.handleChunk (d.data(), d.size())); };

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

namespace
{
/** A file of `size` bytes that differ from chunk to chunk, so a chunk in the wrong place shows. */
std::string fileBytes (std::size_t size)
{
    std::string s (size, '\0');
    uint32_t x = 12345;

    for (auto& c : s)
    {
        x = x * 1103515245u + 12345u;
        c = static_cast<char> (x >> 24);
    }

    return s;
}

struct Send
{
    uint32_t index;
    std::string payload;
    uint64_t total;
};

/** The bytes of a file, as they are. */
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

/** The chunks of `content` cut every `chunkSize` bytes, each announcing `total`. */
std::vector<Send> cut (const std::string& content, std::size_t chunkSize, uint64_t total)
{
    std::vector<Send> sends;

    for (std::size_t offset = 0, index = 0; offset < content.size(); offset += chunkSize, ++index)
        sends.push_back ({ static_cast<uint32_t> (index), content.substr (offset, chunkSize), total });

    return sends;
}
/** Hands a datagram over as the receiver thread does with `viaLanding`: the bytes after the
    header go straight to the landing, and a datagram that is not the chunk expected there is
    joined up again (its bytes left behind in the landing too) and handled whole. */
Result receive (CacheFileAssembler& assembler, const Bytes& d, bool viaLanding)
{
    const auto landing = assembler.landing();

    if (! viaLanding || landing.data == nullptr)
        return assembler.handleChunk (d.data(), d.size());

    const auto header = std::min (d.size(), CacheFileAssembler::headerSize);
    const auto landed = std::min (d.size() - header, landing.size);
    std::memcpy (landing.data, d.data() + header, landed);

    if (const auto result = assembler.handleLanded (d.data(), d.size()))
        return *result;

    Bytes whole (d.begin(), d.begin() + static_cast<std::ptrdiff_t> (header));
    whole.insert (whole.end(), landing.data, landing.data + landed);
    whole.insert (whole.end(), d.begin() + static_cast<std::ptrdiff_t> (header + landed), d.end());
    return assembler.handleChunk (whole.data(), whole.size());
}
} // namespace

TEST (CacheFileAssembler, JoinsLargeFilesInIndexOrderWhateverTheChunkSizesAndOrder)
{
    const std::size_t s = 1000;
    const auto content = fileBytes (9 * s + 337); // nine whole chunks and a short last one
    const auto t = static_cast<uint64_t> (content.size());
    const auto inOrder = cut (content, s, t);

    auto reversed = inOrder;
    std::reverse (reversed.begin(), reversed.end());

    auto shuffled = inOrder;
    std::shuffle (shuffled.begin(), shuffled.end(), std::mt19937 (7));

    // Copies of indices already held, with other bytes, before the file completes.
    auto duplicated = inOrder;
    duplicated.insert (duplicated.begin() + 5, { 3, std::string (s, 'x'), t });
    duplicated.insert (duplicated.end() - 1, { 0, std::string (s, 'y'), t });
    duplicated.insert (duplicated.end() - 1, { 8, std::string (s, 'z'), t });

    const auto even = fileBytes (8 * s);

    // Sizes that change from chunk to chunk, and a change after a few equal ones.
    const auto mixed = cut (content.substr (0, 2500), 2500, t);
    auto uneven = cut (content.substr (0, 3000), 1000, t);
    uneven.push_back ({ 3, content.substr (3000, 1500), t });
    uneven.push_back ({ 4, content.substr (4500, 700), t });
    uneven.push_back ({ 5, content.substr (5200), t });

    const auto chunk = [&] (uint32_t i) { return content.substr (i * s, s); };

    struct Case
    {
        const char* title;
        std::vector<Send> sends;
        std::string expected; // the stored file; none when `stored` is false
        bool stored = true;
    };

    const std::vector<Case> cases {
        { "in order", inOrder, content },
        { "reversed: the short last chunk first", reversed, content },
        { "shuffled", shuffled, content },
        { "duplicates keep the first copy", duplicated, content },
        { "whole chunks only", cut (even, s, even.size()), even },
        { "a last chunk of one byte", cut (content.substr (0, 4 * s + 1), s, 4 * s + 1), content.substr (0, 4 * s + 1) },
        { "sizes that differ", [&] { auto v = mixed; v.push_back ({ 1, content.substr (2500, 400), t }); v.push_back ({ 2, content.substr (2900), t }); return v; }(), content },
        { "a size change after equal chunks", uneven, content },
        { "empty chunks between", [&] { auto v = inOrder; v.insert (v.begin() + 2, { 20, "", t }); v.insert (v.begin() + 6, { 21, "", t }); return v; }(), content },
        // The total counts as the latest chunk says, and the held chunks are joined in index
        // order even where that leaves a hole in the announced layout.
        { "the total shrinks to what is held", { { 0, chunk (0), t }, { 2, chunk (2), t }, { 5, chunk (5), 3 * s } }, chunk (0) + chunk (2) + chunk (5) },
        { "the total grows", { { 0, chunk (0), 2 * s }, { 1, chunk (1), 3 * s }, { 2, chunk (2), 3 * s } }, content.substr (0, 3 * s) },
        { "an index past the announced layout", { { 0, chunk (0), 3 * s }, { 1, chunk (1), 3 * s }, { 7, chunk (7), 3 * s } }, chunk (0) + chunk (1) + chunk (7) },
        { "indices that start late", { { 5, chunk (5), 2 * s }, { 6, chunk (6), 2 * s } }, chunk (5) + chunk (6) },
        { "a chunk longer than the rest never completes", { { 0, chunk (0), 2 * s }, { 1, content.substr (s, s + 1), 2 * s } }, {}, false },
    };

    for (const bool viaLanding : { false, true })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.title) + (viaLanding ? ", via the landing" : ""));
        Fixture f;

        for (std::size_t i = 0; i < c.sends.size(); ++i)
        {
            const auto& send = c.sends[i];
            const auto last = c.stored && i + 1 == c.sends.size();
            ASSERT_EQ (settled (f.writer, f.assembler, receive (f.assembler, chunkDatagram ("big", send.total, send.index, send.payload), viaLanding)), last ? Result::stored : Result::held) << "send " << i;
        }

        if (! c.stored)
        {
            EXPECT_TRUE (f.assembler.isPending ("big"));
            EXPECT_EQ (f.filesInFolder(), 0);
            continue;
        }

        ASSERT_TRUE (f.folder.getChildFile ("big").existsAsFile());
        EXPECT_TRUE (bytesOf (f.folder.getChildFile ("big")) == c.expected);
        EXPECT_EQ (f.assembler.pendingCount(), 0u);
        EXPECT_EQ (f.assembler.heldBytes(), f.assembler.spareBytes());
        EXPECT_EQ (f.assembler.heldChunks(), 0u);
    }
}

TEST (CacheFileAssembler, MemoryTakenForAWholeFileCountsAgainstTheByteCap)
{
    TempHome temp;
    CacheFileAssembler::Limits limits;
    limits.maxBytes = 10000;
    limits.maxRecords = 64;
    CacheFileWriter writer;
    CacheFileAssembler assembler (temp.home().getChildFile ("cache"), writer, limits);
    auto send = [&] (const std::string& name, uint64_t total, uint32_t index, std::size_t size) {
        return settled (writer, assembler, assembler.handleChunk (chunkDatagram (name, total, index, std::string (size, 'p')).data(), 45 + size));
    };

    // Announcing the whole cap for many files holds no more than the cap.
    for (int i = 0; i < 64; ++i)
    {
        send ("f" + std::to_string (i), limits.maxBytes, 0, 100);
        ASSERT_LE (assembler.heldBytes(), limits.maxBytes);
    }

    // A file too large to take memory for beside another still completes: the other's
    // memory gives way (down to what it holds) before any record is dropped.
    CacheFileAssembler pair (temp.home().getChildFile ("pair"), writer, limits);
    auto sendTo = [&] (const std::string& name, uint64_t total, uint32_t index) {
        const auto d = chunkDatagram (name, total, index, std::string (1000, static_cast<char> ('0' + index)));
        return settled (writer, pair, pair.handleChunk (d.data(), d.size()));
    };

    EXPECT_EQ (sendTo ("a", 6000, 0), Result::held);
    EXPECT_GE (pair.heldBytes(), 6000u); // the whole of a, though 1000 bytes came

    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (sendTo ("b", 5000, i), Result::held);
        EXPECT_EQ (sendTo ("a", 6000, i + 1), Result::held);
        ASSERT_LE (pair.heldBytes(), limits.maxBytes);
    }

    EXPECT_EQ (sendTo ("b", 5000, 4), Result::stored);
    EXPECT_EQ (sendTo ("a", 6000, 5), Result::stored);
    std::string expected;
    for (char c = '0'; c <= '5'; ++c)
        expected += std::string (1000, c);
    EXPECT_EQ (temp.home().getChildFile ("pair/a").loadFileAsString().toStdString(), expected);
    EXPECT_EQ (pair.heldBytes(), pair.spareBytes());
}

TEST (CacheFileAssembler, MemoryOfAStoredFileIsKeptForTheNextAndGivesWayFirst)
{
    TempHome temp;
    CacheFileAssembler::Limits limits;
    limits.maxBytes = 64 * 1024;
    const auto folder = temp.home().getChildFile ("cache");
    CacheFileWriter writer;
    CacheFileAssembler assembler (folder, writer, limits);
    auto send = [&] (const std::string& name, const Send& s) {
        const auto d = chunkDatagram (name, s.total, s.index, s.payload);
        return settled (writer, assembler, assembler.handleChunk (d.data(), d.size()));
    };
    auto sendAll = [&] (const std::string& name, std::vector<Send> sends, uint32_t seed) {
        std::shuffle (sends.begin(), sends.end(), std::mt19937 (seed));
        auto result = Result::dropped;
        for (const auto& s : sends)
            result = send (name, s);
        return result;
    };

    // Prepared memory counts, and is never more than the cap allows.
    assembler.prepare (32 * 1024);
    EXPECT_EQ (assembler.spareBytes(), 32u * 1024);
    EXPECT_EQ (assembler.heldBytes(), 32u * 1024);
    assembler.prepare (limits.maxBytes + 1);
    EXPECT_EQ (assembler.spareBytes(), 32u * 1024);

    // Files that fit take it in turn; a smaller one after a larger one gets its own bytes
    // only, not what the larger one left behind.
    const auto first = fileBytes (30000);
    const auto second = std::string (first.rbegin(), first.rend()).substr (0, 20000);
    EXPECT_EQ (sendAll ("first", cut (first, 1000, first.size()), 1), Result::stored);
    EXPECT_EQ (sendAll ("second", cut (second, 1000, second.size()), 2), Result::stored);
    EXPECT_TRUE (bytesOf (folder.getChildFile ("first")) == first);
    EXPECT_TRUE (bytesOf (folder.getChildFile ("second")) == second);
    EXPECT_EQ (assembler.heldBytes(), 32u * 1024);

    // A file too large for it, held chunk by chunk: the spare goes before the file would
    // have to, and the file completes.
    const auto third = fileBytes (60000);
    const auto chunks = cut (third, 1000, third.size());
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i)
    {
        ASSERT_EQ (send ("third", chunks[i]), Result::held) << i;
        ASSERT_LE (assembler.heldBytes(), limits.maxBytes);
    }

    EXPECT_EQ (assembler.spareBytes(), 0u);
    EXPECT_EQ (send ("third", chunks.back()), Result::stored);
    EXPECT_TRUE (bytesOf (folder.getChildFile ("third")) == third);
}

namespace
{
/** The reassembly rules with every chunk held in a block of its own and counted as what it
    holds: what the assembler must do whichever way it holds the chunks. */
class LooseModel
{
public:
    explicit LooseModel (CacheFileAssembler::Limits l) : limits (l) {}

    /** The result, and the file's bytes when stored. */
    std::pair<Result, std::string> send (const std::string& name, uint64_t total, uint32_t index, const std::string& payload)
    {
        if (total > limits.maxBytes)
            return { Result::dropped, {} };

        if (records.count (name) == 0)
        {
            makeRoomFor (payload.size(), {});

            if (records.size() >= limits.maxRecords)
                return { Result::dropped, {} };

            records[name];
        }

        auto& r = records[name];
        r.total = total;
        r.touched = ++clock;

        if (r.chunks.count (index) == 0)
        {
            makeRoomFor (payload.size(), name);

            if (bytes + payload.size() > limits.maxBytes || chunks + 1 > limits.maxChunks)
                return { Result::dropped, {} };

            r.chunks[index] = payload;
            r.received += payload.size();
            bytes += payload.size();
            ++chunks;
        }

        if (r.received != r.total)
            return { Result::held, {} };

        std::string joined;
        for (const auto& [i, p] : r.chunks)
            joined += p;

        erase (name);
        return { Result::stored, joined };
    }

private:
    struct Record
    {
        uint64_t total = 0, received = 0, touched = 0;
        std::map<uint32_t, std::string> chunks;
    };

    void makeRoomFor (std::size_t more, const std::string& keep)
    {
        while ((keep.empty() && records.size() >= limits.maxRecords) || bytes + more > limits.maxBytes || chunks + 1 > limits.maxChunks)
        {
            const Record* oldest = nullptr;
            std::string oldestName;

            for (const auto& [n, r] : records)
                if (n != keep && (oldest == nullptr || r.touched < oldest->touched))
                    oldest = &r, oldestName = n;

            if (oldest == nullptr)
                return;

            erase (oldestName);
        }
    }

    void erase (const std::string& name)
    {
        bytes -= records[name].received;
        chunks -= records[name].chunks.size();
        records.erase (name);
    }

    CacheFileAssembler::Limits limits;
    std::map<std::string, Record> records;
    std::size_t bytes = 0, chunks = 0;
    uint64_t clock = 0;
};
} // namespace

TEST (CacheFileAssembler, DropsAndStoresAsIfEveryChunkWereHeldLoose)
{
    // Files sent at once, interleaved, with the odd lost, repeated, resized or re-announced
    // chunk, against caps small enough to be reached often; handed over whole, and as the
    // receiver thread does, with payloads received straight into the landing.
    CacheFileAssembler::Limits limits;
    limits.maxBytes = 20000;
    limits.maxRecords = 3;
    limits.maxChunks = 40;

    for (const bool viaLanding : { false, true })
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed) + (viaLanding ? ", via the landing" : ""));
        Fixture f;
        CacheFileAssembler assembler (f.folder, f.writer, limits);
        LooseModel model (limits);
        std::mt19937 rng (seed);
        auto pick = [&] (uint32_t n) { return static_cast<uint32_t> (rng() % n); };

        struct Plan
        {
            std::string content;
            std::size_t chunkSize = 1;
            uint32_t next = 0;
        };

        std::map<std::string, Plan> plans;
        auto newPlan = [&] {
            Plan p;
            p.chunkSize = 300 + 100 * pick (12);
            p.content = std::string (p.chunkSize * (1 + pick (10)) - pick (2) * pick (250), '\0');
            for (auto& c : p.content)
                c = static_cast<char> ('a' + pick (26));
            return p;
        };

        for (int step = 0; step < 1500; ++step)
        {
            const std::string name (1, static_cast<char> ('a' + pick (4)));
            auto& plan = plans[name];

            if (plan.content.empty() || plan.next * plan.chunkSize >= plan.content.size())
                plan = newPlan();

            const auto count = static_cast<uint32_t> ((plan.content.size() + plan.chunkSize - 1) / plan.chunkSize);
            auto index = plan.next++;
            auto total = static_cast<uint64_t> (plan.content.size());
            const auto chunkOf = [&] (uint32_t i) { return plan.content.substr (i * plan.chunkSize, plan.chunkSize); };
            auto payload = chunkOf (index);

            switch (pick (30))
            {
                case 0: index = pick (count); payload = chunkOf (index); break;      // out of order
                case 1: index = pick (count); payload.assign (payload.size(), '#'); break; // a copy with other bytes
                case 2: payload.resize (payload.size() / 2); break;                  // another size
                case 3: total = total / 2 + pick (3) * plan.chunkSize; break;       // another total
                case 4: index = count + pick (4); break;                            // past the end
                case 5: payload.clear(); break;
                case 6: plan.next += 1; break;                                      // the next one lost
                default: break;
            }

            const auto expected = model.send (name, total, index, payload);
            ASSERT_EQ (settled (f.writer, assembler, receive (assembler, chunkDatagram (name, total, index, payload), viaLanding)), expected.first) << "step " << step;
            ASSERT_LE (assembler.heldBytes(), limits.maxBytes);
            ASSERT_LE (assembler.heldChunks(), limits.maxChunks);

            if (expected.first == Result::stored)
            {
                const auto file = f.folder.getChildFile (name);
                ASSERT_TRUE (file.existsAsFile());
                ASSERT_TRUE (bytesOf (file) == expected.second) << "step " << step;
                file.deleteFile();
            }
        }
    }
}
