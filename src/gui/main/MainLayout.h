#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** Where the main component puts its children: a top strip with the Settings button and
    the status line, then two deck rows, each a waveform area on the left and a mini-deck
    area on the right. */
struct MainLayout
{
    juce::Rectangle<int> settingsButton;
    juce::Rectangle<int> statusLine; // right of the button; the rest of the strip stays free (a Link indicator goes at its right end)
    std::array<juce::Rectangle<int>, 2> minideck;
    std::array<juce::Rectangle<int>, 2> waveform;
};

/** The layout of a main component `width` x `height` pixels; any size, 0 x 0 included. */
MainLayout mainLayoutFor (int width, int height);

/** Width kept free at the right end of the top strip. */
constexpr int topStripRightReserve = 180;

/** The status line's share of the strip: the middle of the strip stays background. */
constexpr int statusLineWidth = 500;
