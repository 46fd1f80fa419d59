/*
 * Replacing a record at index 4 stores nothing, and copying from there gives an empty record.
 */
#include "protocol/RecordSlots.h"
#include "protocol/Meta.h"

#include <gtest/gtest.h>

TEST (RecordSlots, OutOfRangeIndicesAreIgnored)
{
    RecordSlots<Meta> slots;
    slots.replace (4, Meta { 5, "x", "", "", "" });
    EXPECT_EQ (slots.copy (4).deck, 0);
    EXPECT_EQ (slots.copy (3).title, "");
}
