#pragma once

#include <cstdint>

/** The state of one deck as last announced by a deck-state datagram. */
struct Deck
{
    double pitch = 0.0;
    double position = 0.0;
    double position2 = 0.0;
    double normalizedPosition = 0.0;
    double bpm = 0.0;
    double length = 0.0;
    float eqLow = 0.0f;
    float eqMid = 0.0f;
    float eqHigh = 0.0f;
    int32_t deck = 0;
    int32_t beat = 0;
};
