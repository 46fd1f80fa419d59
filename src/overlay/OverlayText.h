#pragma once

#include "PlayedTrack.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** The texts the overlay sends out, as pure functions: JSON for the routes and the
    WebSocket, CSV for the set list, the line of nowplaying.txt. */
namespace overlayText
{
/** The bytes as valid UTF-8: each byte of a malformed, overlong or surrogate sequence
    becomes U+FFFD. Track texts arrive as the sender's bytes; a browser closes a WebSocket
    that sends invalid UTF-8 and JSON.parse would fail on it. */
std::string cleanText (std::string_view bytes);

/** A JSON string literal, quotes included; control characters escaped. */
std::string jsonString (std::string_view utf8);

/** A finite number with up to three decimals and at least one (0.0, 123.456); anything
    else is 0.0. */
std::string jsonNumber (double value);

/** "2026-12-14T21:03:05Z". */
std::string utcTimestamp (int64_t unixSeconds);

/** The body of /api/state (and of the WebSocket's state message without its type). */
std::string stateJson (int selected, int now, const DeckView& deck1, const DeckView& deck2, const std::vector<PlayedTrack>& history);

/** The WebSocket's messages. */
std::string stateMessage (const std::string& stateBody);
std::string beatMessage (int deck, int beat);
std::string timeMessage (int deck, double elapsed, double remaining);

/** The body of /api/history: an array, oldest first. */
std::string historyJson (const std::vector<PlayedTrack>& history);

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
} // namespace overlayText
