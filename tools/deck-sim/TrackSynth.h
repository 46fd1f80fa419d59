#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** A made-up track: its texts, tempo, length, and the waveform cache file of a synthesised
    signal (kicks on the beats, hats and a bass line between them), coloured by frequency
    content: low (kicks, bass) red, middle green, high (hats) blue. */
struct SynthTrack
{
    std::string title, artist, album, filePath;
    double bpm = 120.0;
    double lengthSeconds = 240.0;
    std::vector<uint8_t> cacheFile;
};

/** Track number `index` of the simulator's rotation; `columnsPerSecond` sets the cache
    file's resolution (pairs per column are 4). */
SynthTrack makeTrack (int index, int columnsPerSecond);
