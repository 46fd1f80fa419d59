/*
 * Drives a rule that names one deck as now playing from the selection and the two play states. The
 * answer also depends on earlier updates, so the long test is one story told to a single object,
 * while the tie and the odd selection get fresh ones.
 */
#include "outputs/setlist/NowPlaying.h"

#include <gtest/gtest.h>

TEST (NowPlaying, DecisionsOverASet)
{
    // each row feeds (selected, deck 1 plays, deck 2 plays) to the same object in turn
    const struct
    {
        const char* what;
        int selected;
        bool one, two;
        int now;
    } rows[] = {
        { "nothing has played", 1, false, false, 0 },
        { "an unselected deck starts", 1, false, true, 2 },
        { "the selected deck starts: it wins", 1, true, true, 1 },
        { "the selected deck stops: the other still plays", 1, false, true, 2 },
        { "the selection moves to a stopped deck", 1, false, true, 2 },
        { "the selection moves to the playing deck", 2, false, true, 2 },
        { "both stop: the last one that played stays", 2, false, false, 2 },
        { "deck 1 starts while deck 2 is selected and stopped", 2, true, false, 1 },
        { "deck 2 starts later, not selected", 0, true, true, 2 },
        { "deck 2 stops: deck 1 still plays", 0, true, false, 1 },
        { "deck 2 starts again: most recent start", 0, true, true, 2 },
        { "no selection, deck 2 stops", 0, true, false, 1 },
        { "deck 1 stops: it played last", 0, false, false, 1 },
        { "a selection alone changes nothing", 2, false, false, 1 },
    };

    // Rows can't be moved or dropped alone: (2, false, false) gives 2 in the seventh row but 1 in
    // the last, since deck 1 played last by then.
    NowPlaying decision;

    for (const auto& row : rows)
    {
        EXPECT_EQ (decision.update (row.selected, { row.one, row.two }), row.now) << row.what;
        EXPECT_EQ (decision.deck(), row.now);
    }
}

TEST (NowPlaying, BothStartingAtOnceWithoutASelectionGoesToOneOfThem)
{
    NowPlaying decision;
    const auto now = decision.update (0, { true, true });
    // With no earlier start to tell them apart, either deck will do; 0 or another number fails.
    EXPECT_TRUE (now == 1 || now == 2);

    // a deck not 1 or 2 selected is no selection
    NowPlaying other;
    EXPECT_EQ (other.update (3, { false, true }), 2);
}
