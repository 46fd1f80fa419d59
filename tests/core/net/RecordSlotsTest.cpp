#include "net/RecordSlots.h"
#include "net/Meta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (RecordSlots, OutOfRangeIndicesAreIgnored)
{
    RecordSlots<Meta> slots;
    slots.replace (4, Meta { 5, "x", "", "", "" });
    EXPECT_EQ (slots.copy (4).deck, 0);
    EXPECT_EQ (slots.copy (3).title, "");
}

// A writer replaces the texts while a reader copies them: every copy must be one whole
// record, never a mix of two or a text in the middle of its replacement.
TEST (RecordSlots, ReaderNeverSeesAHalfReplacedRecord)
{
    RecordSlots<Meta> slots;
    const std::string shortText (3, 'a');
    const std::string longText (500, 'b');
    std::atomic<bool> done { false };

    std::thread writer ([&] {
        for (int i = 0; i < 20000; ++i)
        {
            const auto& text = (i % 2 == 0) ? longText : shortText;
            slots.replace (0, Meta { (i % 2 == 0) ? 1 : 2, text, text, text, text });
        }
        done = true;
    });

    int copies = 0;

    while (! done || copies == 0)
    {
        const auto m = slots.copy (0);
        ++copies;

        if (m.deck == 0)
            continue;

        const auto& expected = m.deck == 1 ? longText : shortText;
        ASSERT_EQ (m.title, expected);
        ASSERT_EQ (m.artist, expected);
        ASSERT_EQ (m.album, expected);
        ASSERT_EQ (m.filePath, expected);
    }

    writer.join();
    EXPECT_GT (copies, 0);
}
