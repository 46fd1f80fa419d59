#pragma once

#include "PlayedTrack.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The set list on disk: history/YYYY-MM-DD.csv, named after the local date the object is
    made (the day the viewer started). Each entry is appended and flushed to the disk at once,
    so a crash loses nothing already written; the header goes first into a new or empty file,
    so a second run on the same day goes on under the first one's header. The overlay's
    thread only: never the receiver's. */
class SetListFile
{
public:
    explicit SetListFile (const juce::File& folder);

    const juce::File& file() const noexcept { return path; }

    /** False when the folder or the file cannot be made or written; the next entry tries again.
        A line that a crash left without its end is ended first, so the entry is a record of
        its own. */
    bool append (const PlayedTrack& track) const;

    /** The latest `limit` entries already in the file (a restart on the same day goes on
        with them), oldest first; none when there is no file. */
    std::vector<PlayedTrack> load (std::size_t limit) const;

private:
    juce::File path;
};
