#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** One "host:port" entry of oscTargets. */
struct OscTarget
{
    std::string host; // a name, an IPv4 address, or an IPv6 address (written in brackets)
    uint16_t port = 0;
    std::string entry; // as written, trimmed: what the status line names
};

struct OscTargetList
{
    std::vector<OscTarget> targets;   // in the order written, each once
    std::vector<std::string> skipped; // "entry (why)", for the status line
};

constexpr std::size_t maxOscTargets = 8;

/** Reads oscTargets: entries separated by commas, blanks around them ignored, empty ones
    too. An entry is host:port with a port of 1-65535, or [IPv6]:port. One that does not
    parse is skipped, and so is every good one after the 8th; the same target twice (the host
    in any case) is one target. Pure. */
OscTargetList parseOscTargets (const std::string& text);
