/*
 * Parses the comma-separated target text in one pass, without looking any name up. An entry is
 * trimmed, split at its last colon, and checked for host, port, repetition and room in the list,
 * in that order. The first check that fails gives the reason shown, so an entry with a bad host
 * and a bad port is reported for its host.
 */
#include "OscTargets.h"

#include <algorithm>
#include <cctype>

namespace
{
std::string trimmed (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t\r\n");
    const auto last = s.find_last_not_of (" \t\r\n");
    return first == std::string::npos ? std::string() : s.substr (first, last - first + 1);
}

std::string lower (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

bool isHostName (const std::string& host)
{
    // names and IPv4 addresses: letters, digits, dots, hyphens, underscores
    return ! host.empty() && host.size() <= 253
        && std::all_of (host.begin(), host.end(), [] (unsigned char c) { return std::isalnum (c) || c == '.' || c == '-' || c == '_'; });
}

bool isIpv6Text (const std::string& host)
{
    return ! host.empty() && host.find (':') != std::string::npos
        && std::all_of (host.begin(), host.end(), [] (unsigned char c) { return std::isxdigit (c) || c == ':' || c == '.'; });
}

/** The port, or 0 where the text is no number of 1-65535. */
uint16_t portOf (const std::string& text)
{
    // Digits only, which rules out signs and blanks, and at most five of them, so std::stoi cannot
    // throw: the largest value is 99999, which the range test then turns into 0.
    if (text.empty() || text.size() > 5 || ! std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isdigit (c); }))
        return 0;

    const auto value = std::stoi (text);
    return value >= 1 && value <= 65535 ? (uint16_t) value : 0;
}
} // namespace

OscTargetList parseOscTargets (const std::string& text)
{
    OscTargetList list;
    std::size_t from = 0;

    while (from <= text.size())
    {
        // Without another comma this is the text's end, and from then becomes size + 1, which ends
        // the loop after the last entry.
        const auto comma = std::min (text.find (',', from), text.size());
        const auto entry = trimmed (text.substr (from, comma - from));
        from = comma + 1;

        if (entry.empty())
            continue;

        const auto skip = [&] (const char* why) { list.skipped.push_back (entry + " (" + why + ")"); };
        // The last colon, because an IPv6 address has its own: "[::1]:9000" splits into "[::1]"
        // and 9000. Without brackets, "::1:9000" leaves the host "::1", which isHostName()
        // refuses.
        const auto colon = entry.rfind (':');

        if (colon == std::string::npos)
        {
            skip ("no port");
            continue;
        }

        auto host = entry.substr (0, colon);
        const auto port = portOf (entry.substr (colon + 1));

        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        {
            host = host.substr (1, host.size() - 2);

            if (! isIpv6Text (host))
            {
                skip ("not an address");
                continue;
            }
        }
        else if (! isHostName (host))
        {
            skip (host.empty() ? "no host" : "not a host name");
            continue;
        }

        if (port == 0)
        {
            skip ("port not 1-65535");
            continue;
        }

        // Tested before the limit, so a repeat of one of eight accepted targets is passed over
        // silently rather than listed as one too many. Only the spelling is compared: a name and
        // its IP address count as two targets.
        const auto same = std::any_of (list.targets.begin(), list.targets.end(),
                                       [&] (const OscTarget& t) { return t.port == port && lower (t.host) == lower (host); });
        if (same)
            continue;

        if (list.targets.size() == maxOscTargets)
        {
            skip ("more than 8 targets");
            continue;
        }

        list.targets.push_back ({ host, port, entry });
    }

    return list;
}
