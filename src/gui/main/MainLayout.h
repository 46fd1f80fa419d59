#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** Where the main component puts its children: a top strip with the Settings button, the
    status line and the Link indicator at its right end, then two deck rows, each a waveform area on the left and a mini-deck
    area on the right. */
struct MainLayout
{
    juce::Rectangle<int> settingsButton;
    juce::Rectangle<int> statusLine;    // right of the button
    juce::Rectangle<int> indicators; // the strip's right end; the middle stays background
    std::array<juce::Rectangle<int>, 2> minideck;
    std::array<juce::Rectangle<int>, 2> waveform;
};

/** The layout of a main component `width` x `height` pixels; any size, 0 x 0 included. */
MainLayout mainLayoutFor (int width, int height);

/** Width of the right end of the top strip, the Link indicator's. */
constexpr int topStripRightReserve = 180;

/** The status line's share of the strip: the middle of the strip stays background. */
constexpr int statusLineWidth = 500;
