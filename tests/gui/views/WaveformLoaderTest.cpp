#include "waveform/WaveformLoader.h"
#include "platform/AppFolders.h"
#include "support/CacheFileBytes.h"
#include "support/TempHome.h"
#include "views/WaveformComponent.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace cacheFileBytes;

namespace
{
// The loader reads files and the view takes what it is handed, wired as the refresh loop
// wires them.
struct Loader : public testing::Test
{
    TempHome home;
    WaveformLoader loader { { appFolders::waveformCache() } };
    WaveformComponent view;

    bool load (const juce::String& name, bool force)
    {
        const auto ok = loader.load (name, force);
        view.setVertices (loader.vertices());
        return ok;
    }

    void put (const juce::String& name, const Bytes& bytes)
    {
        const auto folder = appFolders::waveformCache();
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size()));
    }

    int32_t publishedColumns()
    {
        const auto data = view.shownVertices();
        return data != nullptr ? data->columnCount : -1;
    }
};
} // namespace

TEST_F (Loader, RetriesUntilTheFileAppearsThenKeepsIt)
{
    EXPECT_TRUE (appFolders::waveformCache().getFullPathName().endsWith (".config/Brindlemoor/cache"));

    EXPECT_FALSE (load ("abc", false));
    EXPECT_FALSE (view.hasVertices());
    EXPECT_FALSE (load ("abc", false));

    put ("abc", ramp (10, 0x0000ff));
    EXPECT_TRUE (load ("abc", false));
    EXPECT_TRUE (view.hasVertices());
    EXPECT_EQ (loader.getLoadedName(), "abc");
    EXPECT_TRUE (view.isUploadPending());

    const auto first = view.shownVertices();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->columnCount, 10);
    EXPECT_EQ (first->vertexCount, 20);
    EXPECT_EQ (first->vertices.size(), 20u);

    // the render side takes the array once
    EXPECT_EQ (view.takePendingUpload(), first);
    EXPECT_EQ (view.takePendingUpload(), nullptr);

    // same name, not forced: nothing is read, even though the file changed
    put ("abc", ramp (20, 0x0000ff));
    EXPECT_TRUE (load ("abc", false));
    EXPECT_EQ (view.shownVertices(), first);
    EXPECT_FALSE (view.isUploadPending());

    // forced: read again and uploaded again
    EXPECT_TRUE (load ("abc", true));
    EXPECT_EQ (publishedColumns(), 20);
    EXPECT_TRUE (view.isUploadPending());
}

TEST_F (Loader, AFailedAttemptLeavesTheViewWithoutAWaveform)
{
    put ("good", ramp (10, 0xff0000));
    ASSERT_TRUE (load ("good", false));

    struct Case
    {
        const char* what;
        juce::String name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        { "missing", "missing", [] {} },
        { "a folder of that name", "folder", [] { appFolders::waveformCache().getChildFile ("folder").createDirectory(); } },
        { "one byte short", "short", [this] { put ("short", file (1, 2, { 1, 1, 2 })); } },
        { "shorter than a header", "tiny", [this] { put ("tiny", Bytes (10, 1)); } },
        { "unsafe header", "unsafe", [this] { put ("unsafe", header (0, 5)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (load ("good", true));
        c.prepare();

        EXPECT_FALSE (load (c.name, false));
        EXPECT_FALSE (view.hasVertices());
        EXPECT_FALSE (loader.isLoaded());
        // and it tries again on every call, force or not
        EXPECT_FALSE (load (c.name, false));
    }

    // back to the good file: loaded again, not taken as "already loaded"
    EXPECT_TRUE (load ("good", false));
    EXPECT_TRUE (view.hasVertices());
}

TEST_F (Loader, ColoursCarryOverToAFileWithoutAColourBlock)
{
    put ("coloured", ramp (4, 0x0000ff));
    put ("plain", file (1, 6, { 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6 }));
    ASSERT_TRUE (load ("coloured", false));
    ASSERT_TRUE (load ("plain", false));

    const auto data = view.shownVertices();
    ASSERT_EQ (data->vertexCount, 12);
    // blue for the first four columns (the old table), green beyond it
    for (int j = 0; j < 6; ++j)
    {
        for (const auto& v : { data->vertices[2 * (std::size_t) j], data->vertices[2 * (std::size_t) j + 1] })
        {
            EXPECT_EQ (v.green, j < 4 ? 0 : 255) << "green of column " << j;
            EXPECT_EQ (v.blue, j < 4 ? 255 : 0) << "blue of column " << j;
        }
    }
}

TEST_F (Loader, EmptyAndSingleColumnFilesLoad)
{
    put ("empty", header (1, 0));
    put ("one", file (1, 1, { 50, -50 }));

    ASSERT_TRUE (load ("empty", false));
    EXPECT_EQ (view.shownVertices()->vertexCount, 0);

    ASSERT_TRUE (load ("one", false));
    const auto data = view.shownVertices();
    ASSERT_EQ (data->vertexCount, 2);
    EXPECT_EQ (cacheFile::columnX (0, data->columnCount), 0.0f); // the one column sits at the play-head
    EXPECT_EQ (data->vertices[0].level, 50);
    EXPECT_EQ (data->vertices[1].level, -50);
}

// The loader publishes on the message thread while the render side takes arrays on its
// own thread: it must only ever see whole arrays whose counts match their size.
TEST_F (Loader, RenderSideOnlySeesWholeArrays)
{
    put ("a", ramp (300, 0xff0000));
    put ("b", ramp (7, 0x00ff00));

    std::atomic<bool> done { false };
    std::atomic<int> taken { 0 }, bad { 0 };

    std::thread render ([&] {
        while (! done.load())
        {
            if (! view.hasVertices())
                continue;

            if (const auto data = view.takePendingUpload())
            {
                ++taken;
                const auto consistent = data->vertices.size() == (std::size_t) data->vertexCount
                    && data->vertexCount == 2 * data->columnCount
                    && (data->columnCount == 300 || data->columnCount == 7);
                if (! consistent)
                    ++bad;
            }
        }
    });

    for (int i = 0; i < 2000; ++i)
    {
        load (i % 2 == 0 ? "a" : "b", true);
        view.setPlayPosition (i / 2000.0);
    }

    done = true;
    render.join();
    EXPECT_EQ (bad.load(), 0);
    EXPECT_GT (taken.load(), 0);
}

// Every track brings a vertex array of its own size. From malloc's heap they left holes that
// the program's small allocations took for good, and the resident memory grew with every track
// change; a shown array must be memory of its own, given back when the next track replaces it.
TEST_F (Loader, TrackChangesLeaveNothingInTheHeap)
{
    if (mallinfo2().arena == 0)
        GTEST_SKIP() << "no glibc heap to look at (a sanitizer's allocator)";

    // six tracks of 3 to 4 minutes at 150 columns a second
    const int columns[] = { 31800, 36750, 29700, 34650, 39600, 28050 };

    for (int i = 0; i < 6; ++i)
        put ("track" + juce::String (i), ramp (columns[i], 0x00ff00u + (uint32_t) i));

    // as in the program: glibc raises its mmap threshold at the first free of a mapped block,
    // and from then on takes blocks below it from the heap
    void* volatile mapped = std::malloc (std::size_t { 8 } << 20);
    std::free (mapped);

    const auto heapInUse = [] { return mallinfo2().uordblks; };
    const auto heapTaken = [] { return mallinfo2().arena; };
    std::vector<juce::String> kept; // what the rest of the program keeps between track changes

    const auto change = [&] (int n) {
        ASSERT_TRUE (load ("track" + juce::String (n % 6), false));
        // the render side takes the array and lets the one before go
        EXPECT_NE (view.takePendingUpload(), nullptr);
        kept.push_back ("played " + juce::String (n));
    };

    for (int n = 0; n < 12; ++n)
        change (n);

    // the array shown last held on to, as the render side holds it until its next frame
    const auto shown = view.shownVertices();
    const auto before = heapInUse();
    change (12);
    const auto arrayBytes = view.shownVertices()->vertices.size() * sizeof (PackedVertex);
    EXPECT_LT (heapInUse(), before + arrayBytes / 2) << "the new track's array is in the heap";

    // a night of track changes: the heap takes no more from the system than after the first few
    const auto early = heapTaken();

    for (int n = 13; n < 300; ++n)
        change (n);

    EXPECT_LT (heapTaken(), early + arrayBytes / 2) << "the heap grew by " << (heapTaken() - early) << " bytes";
}
