#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

/** A small plain value one thread publishes and any thread reads whole, without either
    waiting: two copies held as atomic words; the writer fills the one readers are not
    pointed at, then points them at it. A reader copies again only when a publication
    completed while it copied. */
template <typename T>
class SeqlockValue
{
    static_assert (std::is_trivially_copyable_v<T>, "copied as raw words");
    static_assert (std::atomic<uint64_t>::is_always_lock_free, "readers must never wait");

public:
    SeqlockValue() noexcept { publish (T {}); }

    /** One writer thread. */
    void publish (const T& value) noexcept
    {
        std::array<uint64_t, words> raw {};
        std::memcpy (raw.data(), &value, sizeof (T));

        const auto next = sequence.load (std::memory_order_relaxed) + 1;
        auto& target = copies[next & 1];
        // keeps these stores after the previous sequence store: a reader still on this copy
        // from two publications ago sees the sequence move and copies again
        std::atomic_thread_fence (std::memory_order_release);

        for (std::size_t i = 0; i < words; ++i)
            target[i].store (raw[i], std::memory_order_relaxed);

        sequence.store (next, std::memory_order_release);
    }

    /** Any thread. */
    T read() const noexcept
    {
        std::array<uint64_t, words> raw;

        for (;;)
        {
            const auto seen = sequence.load (std::memory_order_acquire);
            const auto& source = copies[seen & 1];

            for (std::size_t i = 0; i < words; ++i)
                raw[i] = source[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == seen)
                break;
        }

        T value;
        std::memcpy (static_cast<void*> (&value), raw.data(), sizeof (T)); // trivially copyable
        return value;
    }

private:
    static constexpr std::size_t words = (sizeof (T) + sizeof (uint64_t) - 1) / sizeof (uint64_t);
    std::array<std::array<std::atomic<uint64_t>, words>, 2> copies {};
    std::atomic<uint64_t> sequence { 0 };
};
