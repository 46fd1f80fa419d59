/*
 * Checks how the text of OSC targets is read into a list and which message a full send queue gives
 * up. The parser's results are flattened to one string for the targets and one for the skipped
 * entries, so a table row can state both, order included. The queue test pushes one-byte messages
 * past the capacity and then drains the queue to see which are left.
 */
#include "outputs/osc/OscTargets.h"
#include "outputs/osc/OscSendQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Host and port are joined with "=" rather than ":" so that an IPv6 host stays readable:
// "[::1]:7001" gives "::1=7001", without its brackets.
std::string targetsOf (const OscTargetList& list)
{
    std::string out;
    for (const auto& t : list.targets)
        out += (out.empty() ? "" : " ") + t.host + "=" + std::to_string (t.port);
    return out;
}

std::string skippedOf (const OscTargetList& list)
{
    std::string out;
    for (const auto& s : list.skipped)
        out += (out.empty() ? "" : "; ") + s;
    return out;
}
} // namespace

TEST (OscTargets, ReadsHostPortEntriesAndNamesEachOneSkipped)
{
    struct Row
    {
        const char* text;
        const char* targets;
        const char* skipped;
    };
    // In the last row the second h:1 takes no place, so h:8 is still the eighth target and h:9 the
    // first one too many. The x after them is reported for its missing port, not for the limit.
    // Where hosts differ only in case, the first spelling is kept.
    const std::vector<Row> rows {
        { "", "", "" },
        { " , ,", "", "" },
        { "127.0.0.1:7000", "127.0.0.1=7000", "" },
        { "127.0.0.1:7000, 192.168.1.30:8000", "127.0.0.1=7000 192.168.1.30=8000", "" },
        { "  localhost:9000  ", "localhost=9000", "" },
        { "[::1]:7001", "::1=7001", "" },
        { "vj-box.local:53000", "vj-box.local=53000", "" },
        // bad entries are named, the others still count
        { "127.0.0.1, 127.0.0.1:7000", "127.0.0.1=7000", "127.0.0.1 (no port)" },
        { "127.0.0.1:0,127.0.0.1:65536,127.0.0.1:7x,127.0.0.1:", "",
          "127.0.0.1:0 (port not 1-65535); 127.0.0.1:65536 (port not 1-65535); 127.0.0.1:7x (port not 1-65535); 127.0.0.1: (port not 1-65535)" },
        { ":7000, a b:7000, [zz]:7000, ::1:7000", "",
          ":7000 (no host); a b:7000 (not a host name); [zz]:7000 (not an address); ::1:7000 (not a host name)" },
        { "host/x:7000, $(reboot):1", "", "host/x:7000 (not a host name); $(reboot):1 (not a host name)" },
        // the same target twice is one; the host in any case
        { "127.0.0.1:7000, 127.0.0.1:7000 ,LocalHost:9, localhost:9", "127.0.0.1=7000 LocalHost=9", "" },
        // more than 8: the 9th and after are skipped, duplicates do not count
        { "h:1,h:2,h:3,h:4,h:1,h:5,h:6,h:7,h:8,h:9,h:10,x", "h=1 h=2 h=3 h=4 h=5 h=6 h=7 h=8",
          "h:9 (more than 8 targets); h:10 (more than 8 targets); x (no port)" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        const auto list = parseOscTargets (row.text);
        EXPECT_EQ (targetsOf (list), row.targets);
        EXPECT_EQ (skippedOf (list), row.skipped);
        EXPECT_LE (list.targets.size(), maxOscTargets);
    }

    // The entry keeps the text as typed, without the spaces around it.
    EXPECT_EQ (parseOscTargets (" 127.0.0.1:7000 ").targets.at (0).entry, "127.0.0.1:7000");
}

TEST (OscSendQueue, AFullQueueDropsTheOldestTimeFirstAndCountsEachDrop)
{
    // With t for a time message, the queue goes from 1 2t 3 4t to 1 3 4t 5, then 1 3 5 6, then 3 5
    // 6 7. Pushing 8t changes nothing, but it still counts as the fourth drop.
    OscSendQueue queue (4);
    const auto d = [] (uint8_t tag) { return std::vector<uint8_t> { tag }; };

    queue.push (d (1), false);
    queue.push (d (2), true);
    queue.push (d (3), false);
    queue.push (d (4), true);
    queue.push (d (5), false); // drops 2, the oldest time
    EXPECT_EQ (queue.dropped(), 1u);
    queue.push (d (6), false); // drops 4
    queue.push (d (7), false); // no time left: drops 1, the oldest
    queue.push (d (8), true);  // a time when there is no other: it goes itself
    EXPECT_EQ (queue.dropped(), 4u);

    std::vector<int> left;
    // Each message is read before pop removes it; the order left must still be the order of
    // pushing.
    while (! queue.empty())
    {
        left.push_back (queue.front().at (0));
        queue.pop();
    }
    EXPECT_EQ (left, (std::vector<int> { 3, 5, 6, 7 }));
}
