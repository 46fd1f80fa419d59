#include "StatusText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

juce::String quietFor (double seconds)
{
    // ever coarser, so that a window left waiting repaints ever more rarely
    const auto whole = (int64_t) std::floor (std::max (seconds, 0.0));

    if (whole < 10)
        return juce::String (whole) + " s";

    if (whole < 60)
        return juce::String (whole / 10 * 10) + " s";

    if (whole < 3600)
        return juce::String (whole / 60) + " min";

    return juce::String (whole / 3600) + " h";
}

StatusText describeReceiver (const ReceiverStatus& s, double now, double datagramsPerSecond, int filesArriving)
{
    if (! s.running)
        return {};

    if (s.error.isNotEmpty())
        return { s.error, StatusLevel::failed };

    // what this run has heard: data from before a restart (another port, say) does not count
    const auto heard = s.lastArrival >= s.runStarted;
    const auto quiet = now - (heard ? s.lastArrival : s.runStarted);

    if (quiet >= quietAfterSeconds)
        return { "No data on " + s.listening + " for " + quietFor (quiet) + ": is the controlling application sending here?",
                 StatusLevel::waiting };

    if (! heard)
        return { "Listening on " + s.listening, StatusLevel::fine };

    auto text = s.listening + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + juce::String (juce::roundToInt (datagramsPerSecond))
              + "/s from " + s.sender;

    if (filesArriving > 0)
        text << juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) << "receiving " << filesArriving << (filesArriving == 1 ? " file" : " files");

    return { text, StatusLevel::fine };
}

StatusText withOutputLine (const StatusText& line, const OutputStatus& output)
{
    if (output.line.isEmpty())
        return line;

    const auto level = std::max (line.level, output.level);

    if (line.text.isEmpty())
        return { output.line, level };

    return { output.line + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + line.text, level };
}

double DatagramRate::update (uint64_t count, double now) noexcept
{
    if (lastTime < 0.0 || count < lastCount)
    {
        lastTime = now;
        lastCount = count;
        return rate;
    }

    // the first figure after a quarter of a second, so that a fresh stream does not show 0/s;
    // after a silence the next stream is fresh again
    if (now - lastTime >= (measured ? 1.0 : 0.25))
    {
        measured = count != lastCount;
        rate = (double) (count - lastCount) / (now - lastTime);
        lastTime = now;
        lastCount = count;
    }

    return rate;
}
