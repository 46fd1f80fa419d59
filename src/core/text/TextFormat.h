#pragma once

#include <string>
#include <string_view>

/** Texts the outputs write, as pure functions. */
namespace textFormat
{
/** The bytes as valid UTF-8: each byte of a malformed, overlong or surrogate sequence
    becomes U+FFFD. Track texts arrive as the sender's bytes; a browser closes a WebSocket
    that sends invalid UTF-8 and JSON.parse would fail on it. */
std::string cleanUtf8 (std::string_view bytes);

/** A finite number with up to three decimals and at least one (0.0, 123.456); anything
    else is 0.0. */
std::string decimal (double value);
} // namespace textFormat
