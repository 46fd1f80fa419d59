#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

/** The datagrams waiting for one target, bounded: a full queue drops the oldest
    "/deck/N/time" first (the next one follows within a tenth of a second), or else the
    oldest of all, and counts each. One thread. */
class OscSendQueue
{
public:
    explicit OscSendQueue (std::size_t capacity = defaultCapacity) : limit (capacity > 0 ? capacity : 1) {}

    void push (std::vector<uint8_t> datagram, bool isTime);

    bool empty() const noexcept { return items.empty(); }
    std::size_t size() const noexcept { return items.size(); }
    const std::vector<uint8_t>& front() const { return items.front().bytes; }
    void pop() { items.pop_front(); }
    void clear() noexcept { items.clear(); }

    /** Datagrams dropped for room since the start. */
    uint64_t dropped() const noexcept { return droppedCount; }

    static constexpr std::size_t defaultCapacity = 64;

private:
    struct Item
    {
        std::vector<uint8_t> bytes;
        bool isTime = false;
    };

    std::size_t limit;
    std::deque<Item> items;
    uint64_t droppedCount = 0;
};
