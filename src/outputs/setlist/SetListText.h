#pragma once

#include "PlayedTrack.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** The set list's texts, as pure functions: its CSV file and the line of nowplaying.txt. */
namespace setListText
{
/** "2026-12-14T21:03:05Z". */
std::string utcTimestamp (int64_t unixSeconds);

/** One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF, with its
    quotes doubled. */
std::string csvField (std::string_view text);

/** "playedAt,deck,title,artist,album,bpm" and CRLF. */
std::string csvHeader();

/** One record and CRLF. */
std::string csvRecord (const PlayedTrack& track);

/** The header and every record. */
std::string csvDocument (const std::vector<PlayedTrack>& history);

/** The entries of a set-list file as csvDocument() and csvRecord() write it, oldest first.
    The header, records that do not parse (another program's edits, a line cut short by a
    crash) and the text after the last line end are left out. */
std::vector<PlayedTrack> parseCsvDocument (std::string_view text);

/** "2026-12-14T21:03:05Z" as UTC seconds; nothing for any other form. */
std::optional<int64_t> parseUtcTimestamp (std::string_view text);

/** "Artist - Title" and a newline, the title alone without an artist, the artist alone
    without a title; empty without either. Line breaks and other control characters in the
    texts become spaces, so the file stays one line. */
std::string nowPlayingLine (const std::string& title, const std::string& artist);
} // namespace setListText
