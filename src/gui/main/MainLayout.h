#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** Where the main component puts its children: a top strip with the Settings button,
    then two deck rows, each a waveform area on the left and a mini-deck area on the right. */
struct MainLayout
{
    juce::Rectangle<int> settingsButton;
    std::array<juce::Rectangle<int>, 2> minideck;
    std::array<juce::Rectangle<int>, 2> waveform;
};

/** The layout of a main component `width` x `height` pixels; any size, 0 x 0 included. */
MainLayout mainLayoutFor (int width, int height);
