#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

/** One cache file being received, as the receiver last published it. */
struct FileTransfer
{
    char name[33] {};           // zero-terminated; a chunk's name field holds at most 32 bytes
    uint64_t receivedBytes = 0; // of distinct chunks held
    uint64_t totalBytes = 0;    // as announced by its latest chunk
    double lastArrival = 0.0;   // monotonic seconds of its latest chunk

    std::string_view nameView() const noexcept { return name; }

    /** Whole percent received, 0 to 100 (100 only once every byte is there). */
    int percent() const noexcept;
};

/** The cache files being received: a plain value the receiver publishes whole, so the
    window reads it without a lock. The most recently touched files are listed; the rest are
    only counted, and all of them were touched before every listed one. */
struct FileTransfers
{
    static constexpr std::size_t maxListed = 8;

    /** A transfer counts as arriving while its latest chunk is at most this old: one that
        stalled drops out of the window even while the receiver still holds it. */
    static constexpr double activeSeconds = 3.0;

    std::array<FileTransfer, maxListed> listed {};
    uint32_t listedCount = 0;
    uint32_t unlistedCount = 0;
    double unlistedLatest = 0.0; // the latest chunk of any unlisted file

    /** The listed transfer of `name` when a chunk of it arrived within activeSeconds of `now`. */
    std::optional<FileTransfer> active (std::string_view name, double now) const noexcept;

    /** Files with a chunk within activeSeconds of `now`, those named in `except` left out.
        Unlisted ones count when the latest of them is recent: they are older than every
        listed one, so this may count a few that just stalled. */
    int activeCount (double now, std::initializer_list<std::string_view> except = {}) const noexcept;
};
