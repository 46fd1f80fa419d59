#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** One OSC argument of the three types the viewer sends. */
struct OscArgument
{
    char type = 'i'; // 'i' int32, 'f' float32, 's' string
    int32_t i = 0;
    float f = 0.0f;
    std::string s;

    static OscArgument int32 (int32_t value) { return { 'i', value, 0.0f, {} }; }
    static OscArgument float32 (float value) { return { 'f', 0, value, {} }; }
    static OscArgument string (std::string value) { return { 's', 0, 0.0f, std::move (value) }; }
};

/** One OSC 1.0 message: an address and its arguments, sent alone in a datagram. */
struct OscMessage
{
    std::string address;
    std::vector<OscArgument> arguments;
};

/** The message's bytes as OSC 1.0 puts them on the wire (address, type tags and arguments,
    each padded to four bytes; numbers big-endian). Empty for a message with no address. A
    string is written up to its first NUL: the messages' texts have none (cleanOscText). */
std::vector<uint8_t> encodeOscMessage (const OscMessage& message);
