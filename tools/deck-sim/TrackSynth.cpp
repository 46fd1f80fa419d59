/*
 * Builds a made-up track from a fixed table and synthesises its waveform file in a single pass.
 * Each column samples the signal at four moments, which give four pairs of upper and lower levels,
 * and the summed low, middle and high parts give its colour. The file is a header of six integers,
 * then the pairs, then a tagged colour block. Nothing is kept between calls, so the same arguments
 * give the same track.
 */
#include "TrackSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The texts are UTF-8 bytes. A hex escape swallows any hex digits after it, so a literal must be
// split before a letter from a to f.
struct Catalogue
{
    const char* title;
    const char* artist;
    const char* album;
    double bpm;
    double seconds;
};

// Non-ASCII on purpose: titles are named by the MD5 of their UTF-8 bytes.
const Catalogue catalogue[] = {
    { "Nachtzug nach Lissabon", "Ann \xc3\x85kesson", "Gleise", 124.0, 212.0 },
    { "Caf\xc3\xa9 del Alba", "Los Mare\xc3\xb1os", "Sunrise Sessions", 118.0, 245.0 },
    { "T\xc5\x8dky\xc5\x8d Drift Theory", "Kenji Mori", "Neon Cartography", 128.0, 198.0 },
    { "Stra\xc3\x9f"
      "e der Zeit",
      "Die Uhrwerke", "Sekunden", 126.0, 231.0 },
    { "\xc3\x85lesund Nights", "Fjord Collective", "North Sea Tapes", 122.0, 264.0 },
    { "\xce\x9d\xcf\x8d\xcf\x87\xcf\x84\xce\xb1 (Night Mix)", "Eleni Kara", "Athens After Dark", 132.0, 187.0 },
};

void appendInt (std::vector<uint8_t>& out, int32_t v)
{
    // Lowest byte first on any host: 1000 becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) ((uint32_t) v >> (8 * i)));
}

int8_t level (double x)
{
    return (int8_t) std::clamp ((int) std::lround (x * 127.0), -127, 127);
}
} // namespace

SynthTrack makeTrack (int index, int columnsPerSecond)
{
    const auto count = (int) (sizeof (catalogue) / sizeof (catalogue[0]));
    // C++'s remainder keeps the sign, so the second step brings negatives into range: with six
    // rows, -1 gives -1 + 6 = 5, the last.
    const auto& c = catalogue[((index % count) + count) % count];
    SynthTrack t;
    t.title = c.title;
    t.artist = c.artist;
    t.album = c.album;
    t.bpm = c.bpm;
    t.lengthSeconds = c.seconds;
    t.filePath = std::string ("/music/") + c.artist + "/" + c.title + ".flac";

    const int32_t pairs = 4;
    const auto columns = (int32_t) std::max (1.0, std::round (c.seconds * columnsPerSecond));
    const auto beatSeconds = 60.0 / c.bpm;
    std::vector<uint8_t>& f = t.cacheFile;
    f.reserve ((std::size_t) (24 + 2 * columns * pairs + 8 + 3 * columns));

    for (const auto v : { 1, pairs, columnsPerSecond, 0, 0, columns })
        appendInt (f, v);

    // Worked out along with the pairs but held back, because the colour block follows all the
    // pairs in the file.
    std::vector<uint8_t> colours;
    colours.reserve ((std::size_t) columns * 3);
    // Seeded by the unreduced index, so tracks 0 and 6 share their texts but not their grain.
    uint32_t noise = 0x12345678u + (uint32_t) index;

    for (int32_t col = 0; col < columns; ++col)
    {
        double low = 0.0, mid = 0.0, high = 0.0;

        for (int32_t p = 0; p < pairs; ++p)
        {
            const auto time = ((double) col + (double) p / pairs) / columnsPerSecond;
            const auto sinceBeat = std::fmod (time, beatSeconds);
            // Shifted by half a beat, this is 0 midway between two beats, where the hat strikes.
            const auto sinceOffbeat = std::fmod (time + beatSeconds / 2.0, beatSeconds);
            // the track breaks down for 16 beats every 64
            const auto bar = (int) (time / beatSeconds) % 64;
            // `bar` counts beats from 0 to 63, so this covers the last 16; the kick stops while
            // the hat goes on.
            const auto breakdown = bar >= 48;

            const auto kick = breakdown ? 0.0 : std::exp (-sinceBeat * 18.0);
            const auto hat = std::exp (-sinceOffbeat * 60.0) * 0.45;
            const auto bass = breakdown ? 0.15 : 0.3 * (0.6 + 0.4 * std::sin (time * 2.0 * M_PI * 0.5));
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 give 0 to just under 1, so grain stays below 0.08.
            const auto grain = ((double) (noise >> 8) / 16777216.0) * 0.08;

            const auto amplitude = std::min (1.0, kick * 0.9 + hat + bass * 0.5 + grain);
            f.push_back ((uint8_t) level (amplitude));
            f.push_back ((uint8_t) level (-amplitude * (0.85 + grain)));
            low += kick + bass;
            mid += bass * 0.5 + grain * 4.0;
            high += hat * 2.0 + grain;
        }

        const auto total = std::max (1e-9, low + mid + high);
        colours.push_back ((uint8_t) std::lround (255.0 * low / total));
        // The added 0.3 lifts the middle channel, so the cap is needed to keep the value within a
        // byte.
        colours.push_back ((uint8_t) std::lround (255.0 * std::min (1.0, 0.3 + mid / total)));
        colours.push_back ((uint8_t) std::lround (255.0 * high / total));
    }

    f.insert (f.end(), { 'C', 'L', 'R', 'S' });
    appendInt (f, columns);
    f.insert (f.end(), colours.begin(), colours.end());
    return t;
}
