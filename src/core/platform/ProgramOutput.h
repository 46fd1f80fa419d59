#pragma once

#include <juce_core/juce_core.h>

/** Writes one line of the program's own output ("Errpr", "Uploaded N vertices to VBO") to
    standard output, flushed at once: a pipe would otherwise hold it until exit. Any thread. */
void printProgramLine (const juce::String& line);
