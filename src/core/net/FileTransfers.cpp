/*
 * Answers questions about a published snapshot of file transfers, with `now` on the same monotonic
 * clock as the arrival times it is compared with.
 */
#include "FileTransfers.h"

#include <algorithm>

namespace
{
bool recent (double arrival, double now) noexcept
{
    return now - arrival <= FileTransfers::activeSeconds;
}
} // namespace

int FileTransfer::percent() const noexcept
{
    // Also catches a total of 0, which would otherwise be the divisor below.
    if (receivedBytes >= totalBytes)
        return 100;

    // in long double: a 64-bit count times 100 could overflow
    return std::clamp ((int) ((long double) receivedBytes * 100.0L / (long double) totalBytes), 0, 99);
}

std::optional<FileTransfer> FileTransfers::active (std::string_view name, double now) const noexcept
{
    const auto count = std::min<std::size_t> (listedCount, maxListed);

    for (std::size_t i = 0; i < count; ++i)
        if (listed[i].nameView() == name && recent (listed[i].lastArrival, now))
            return listed[i];

    return std::nullopt;
}

int FileTransfers::activeCount (double now, std::initializer_list<std::string_view> except) const noexcept
{
    const auto count = std::min<std::size_t> (listedCount, maxListed);
    int n = 0;

    for (std::size_t i = 0; i < count; ++i)
        if (recent (listed[i].lastArrival, now) && std::find (except.begin(), except.end(), listed[i].nameView()) == except.end())
            ++n;

    // Counted all or none by the newest arrival: 5 unlisted files add 5 when it is 2 seconds old,
    // 0 at 4.
    if (unlistedCount > 0 && recent (unlistedLatest, now))
        n += (int) unlistedCount;

    return n;
}
