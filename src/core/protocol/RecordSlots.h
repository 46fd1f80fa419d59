#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

/** The four record slots that the receiver thread fills and the message thread reads;
    slot i belongs to deck i + 1.

    A slot is replaced and copied whole under a short lock, so a reader never meets a
    text in the middle of its replacement. Neither side does more than a copy or a swap
    while holding it.
*/
template <typename Record>
class RecordSlots
{
public:
    static constexpr std::size_t size = 4;

    Record copy (std::size_t index) const
    {
        if (index >= size)
            return {};

        const std::lock_guard<std::mutex> lock (mutex);
        return slots[index];
    }

    void replace (std::size_t index, Record record)
    {
        if (index >= size)
            return;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::swap (slots[index], record);
        }
        // the old record's texts are released here, outside the lock
    }

private:
    mutable std::mutex mutex;
    std::array<Record, size> slots {};
};
