// Loading a one-hour waveform cache file (540,000 columns of 4 pairs, with colours) through
// the waveform loader, against just reading the file's bytes, both measured in this run
// (median of the runs, files in the page cache).
//
// Usage: waveform_load_bench [runs, default 15]
#include "platform/AppFolders.h"
#include "waveform/WaveformLoader.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Takes its own copy, so sorting leaves the caller's list in order. The list must not be empty. An
// even count gives the upper of the two middle values: four runs return v[2].
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Builds the file in memory: six 32-bit integers with the pair count second and the column count
// last, then two signed bytes per pair, then the "CLRS" block with its own column count and three
// bytes per column. For 540,000 columns of 4 pairs that is 24 + 4,320,000 + 8 + 1,620,000 =
// 5,940,032 bytes.
juce::MemoryBlock oneHourFile (int32_t columns, int32_t pairs)
{
    juce::MemoryOutputStream out;
    for (const auto v : { 0, pairs, 0, 0, 0, columns })
        out.writeInt (v);

    // The fixed seed gives the same bytes on every run, so timings from separate runs compare like
    // with like.
    juce::Random random (42);
    for (int64_t i = 0; i < (int64_t) columns * pairs; ++i)
    {
        // Levels run from 0 to 119, so both the level and its negative fit a signed byte.
        const auto level = (int8_t) random.nextInt (120);
        out.writeByte ((char) level);
        out.writeByte ((char) -level);
    }

    out.write ("CLRS", 4);
    out.writeInt (columns);
    for (int32_t i = 0; i < columns; ++i)
    {
        out.writeByte ((char) random.nextInt (256));
        out.writeByte ((char) random.nextInt (256));
        out.writeByte ((char) random.nextInt (256));
    }

    return out.getMemoryBlock();
}
} // namespace

int main (int argc, char** argv)
{
    const auto runs = argc > 1 ? std::max (3, std::atoi (argv[1])) : 15;

    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char home[] = "/tmp/tvl-bench-home-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;
    // Set before anything asks for the cache folder, so the file lands under the temporary home
    // and not in the user's own.
    setenv ("HOME", home, 1);

    {
        // Lives in an inner block, so the loader and JUCE are gone before the temporary home is
        // deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        const int32_t columns = 540000, pairs = 4;
        const auto data = oneHourFile (columns, pairs);
        const auto file = appFolders::waveformCache().getChildFile ("one-hour");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (data.getData(), data.getSize());

        WaveformLoader loader ({ appFolders::waveformCache() });
        std::vector<double> readTimes, loadTimes, fillTimes;
        // the floor for any loader: writing the vertex array's bytes once, into memory in use
        std::vector<uint32_t> floor ((std::size_t) columns * 2, 1u);

        // One pass more than asked for, because the first is thrown away and the medians must
        // still cover the full number of runs.
        for (int i = 0; i < runs + 1; ++i)
        {
            const auto t0 = Clock::now();
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            const auto t1 = Clock::now();
            const auto ok = loader.load ("one-hour", true);
            const auto t2 = Clock::now();

            if (! ok || bytes.getSize() != data.getSize())
            {
                std::printf ("load failed\n");
                return 1;
            }

            if (i == 0)
                continue; // the first pass warms the page cache

            {
                const auto f0 = Clock::now();
                std::fill (floor.begin(), floor.end(), (uint32_t) i);
                const auto f1 = Clock::now();
                fillTimes.push_back (std::chrono::duration<double, std::milli> (f1 - f0).count());
            }

            readTimes.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
            loadTimes.push_back (std::chrono::duration<double, std::milli> (t2 - t1).count());
        }

        const auto read = median (readTimes), load = median (loadTimes);
        std::printf ("one-hour cache file: %d columns x %d pairs, %.1f MB\n", columns, pairs, data.getSize() / 1e6);
        std::printf ("  read its bytes:     %8.2f ms (median of %d)\n", read, runs);
        std::printf ("  loader.load:        %8.2f ms (median of %d), %zu vertices\n", load, runs,
                     (std::size_t) loader.vertices()->vertexCount);
        std::printf ("  writing %.0f MB of vertices into memory in use: %.2f ms (%.2f x reading the file)\n",
                     (double) floor.size() * sizeof (uint32_t) / 1e6, median (fillTimes), median (fillTimes) / read);
        std::printf ("  ratio load / read:  %8.2f (target <= 2)\n", load / read);
    }

    juce::File (home).deleteRecursively();
    return 0;
}
