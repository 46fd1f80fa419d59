#include "views/FrameGate.h"

#include <gtest/gtest.h>

// A frame is drawn when what it shows changed (the play-head moved a pixel, new vertices, a
// new size) or one was asked for; a picture that holds still draws nothing, and after a
// while the gate says so, so that its owner looks less often.
TEST (FrameGate, DrawsOnlyWhatChanged)
{
    const int vertices[2] = {};
    const FrameKey still { 100, &vertices[0], 760, 125 };

    struct Step
    {
        const char* what;
        FrameKey key;
        bool asked, draws;
    };
    const Step steps[] = {
        { "first frame", still, false, true },
        { "the same picture", still, false, false },
        { "asked for (new upload)", still, true, true },
        { "moved a pixel", { 101, &vertices[0], 760, 125 }, false, true },
        { "back", still, false, true },
        { "other vertices", { 100, &vertices[1], 760, 125 }, false, true },
        { "no vertices", { 100, nullptr, 760, 125 }, false, true },
        { "resized", { 100, nullptr, 800, 125 }, false, true },
        { "higher", { 100, nullptr, 800, 130 }, false, true },
        { "unchanged", { 100, nullptr, 800, 130 }, false, false },
    };

    FrameGate gate;

    for (const auto& s : steps)
        EXPECT_EQ (gate.needsFrame (s.key, s.asked), s.draws) << s.what;

    EXPECT_FALSE (gate.isIdle());

    for (int i = 1; i < FrameGate::ticksBeforeSlow; ++i)
        EXPECT_FALSE (gate.needsFrame ({ 100, nullptr, 800, 130 }, false));

    EXPECT_TRUE (gate.isIdle());
    EXPECT_TRUE (gate.needsFrame ({ 99, nullptr, 800, 130 }, false));
    EXPECT_FALSE (gate.isIdle());
}
