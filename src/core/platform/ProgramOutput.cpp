#include "ProgramOutput.h"

#include <cstdio>

void printProgramLine (const juce::String& line)
{
    // one call per line, so lines from different threads never interleave
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}
