/*
 * Takes one buffer per size through its whole life, from allocation and faulting in to shrinking,
 * moving and reset, each step checked on the state the last one left.
 */
#include "storage/FileBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

TEST (FileBuffer, HoldsItsSizeInWholePagesAndLargeOnesOnHugePageBoundaries)
{
    for (const std::size_t size : { std::size_t { 1 }, std::size_t { 4095 }, std::size_t { 4096 }, FileBuffer::hugePageSize - 1,
                                    FileBuffer::hugePageSize, FileBuffer::hugePageSize + 1, 5 * FileBuffer::hugePageSize + 123 })
    {
        SCOPED_TRACE (size);
        FileBuffer buffer (size);
        ASSERT_FALSE (buffer.empty());
        EXPECT_EQ (buffer.size(), size);
        EXPECT_GE (buffer.capacity(), size);
        // Under a page of slack: with whole pages, size 4095 must give 4096, and 4096 must stay
        // 4096 rather than grow to 8192.
        EXPECT_LT (buffer.capacity(), size + 4096);

        if (size >= FileBuffer::hugePageSize)
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (buffer.data()) % FileBuffer::hugePageSize, 0u);

        // zero, and all of the capacity writable, after faulting in part of it and past its end
        buffer.prefault (0, buffer.capacity() / 2);
        // For size 1 the capacity is 4096, so this range starts mid-page, at 2048.
        buffer.prefault (buffer.capacity() / 2, buffer.capacity());
        EXPECT_EQ (buffer.data()[0], 0);
        EXPECT_EQ (buffer.data()[buffer.capacity() - 1], 0);
        std::memset (buffer.data(), 0x5a, buffer.capacity());

        // a smaller size keeps the bytes; a larger one than the capacity is refused
        EXPECT_TRUE (buffer.resize (1));
        // Reads beyond size(), now 1, because shrinking must leave the capacity and its contents
        // alone.
        EXPECT_EQ (buffer.data()[buffer.capacity() - 1], 0x5a);
        EXPECT_FALSE (buffer.resize (buffer.capacity() + 1));
        EXPECT_EQ (buffer.size(), 1u);

        FileBuffer moved (std::move (buffer));
        // Reading the moved-from buffer is deliberate: it must give up its memory.
        EXPECT_TRUE (buffer.empty());
        EXPECT_EQ (moved.data()[0], 0x5a);
        moved.reset();
        EXPECT_TRUE (moved.empty());
        EXPECT_EQ (moved.capacity(), 0u);
    }

    EXPECT_TRUE (FileBuffer (0).empty());
}
