#pragma once

#include <cstdint>

/** What a waveform frame shows: when none of it changed since the last frame, the frame
    would draw the same picture again and is skipped. */
struct FrameKey
{
    int64_t playHeadPixel = 0; // the play position in whole pixels of the view
    const void* vertices = nullptr;
    int width = 0, height = 0; // in the framebuffer's pixels

    bool operator== (const FrameKey& o) const noexcept
    {
        return playHeadPixel == o.playHeadPixel && vertices == o.vertices && width == o.width && height == o.height;
    }
    bool operator!= (const FrameKey& o) const noexcept { return ! operator== (o); }
};

/** Decides, tick by tick, whether a frame is needed, and how soon to look again: at the
    frame rate while the picture changes, slowly once it has held still a while. */
class FrameGate
{
public:
    /** True when `key` differs from the last frame drawn, or a frame was asked for. */
    bool needsFrame (const FrameKey& key, bool asked) noexcept
    {
        if (drawn && key == last && ! asked)
        {
            if (stillTicks < ticksBeforeSlow)
                ++stillTicks;
            return false;
        }

        drawn = true;
        last = key;
        stillTicks = 0;
        return true;
    }

    /** True once nothing changed for `ticksBeforeSlow` ticks. */
    bool isIdle() const noexcept { return stillTicks >= ticksBeforeSlow; }

    static constexpr int ticksBeforeSlow = 30;

private:
    FrameKey last;
    bool drawn = false;
    int stillTicks = 0;
};
