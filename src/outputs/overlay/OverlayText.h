#pragma once

#include "outputs/setlist/PlayedTrack.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** The texts the overlay sends out, as pure functions: JSON for the routes and the
    WebSocket. */
namespace overlayText
{
/** A JSON string literal, quotes included; control characters escaped. */
std::string jsonString (std::string_view utf8);

/** A finite number with up to three decimals and at least one (0.0, 123.456); anything
    else is 0.0. */
std::string jsonNumber (double value);

/** The body of /api/state (and of the WebSocket's state message without its type). */
std::string stateJson (int selected, int now, const DeckView& deck1, const DeckView& deck2, const std::vector<PlayedTrack>& history);

/** The WebSocket's messages. */
std::string stateMessage (const std::string& stateBody);
std::string beatMessage (int deck, int beat);
std::string timeMessage (int deck, double elapsed, double remaining);

/** The body of /api/history: an array, oldest first. */
std::string historyJson (const std::vector<PlayedTrack>& history);
} // namespace overlayText
