#pragma once

#include "net/ReceiverStatus.h"
#include "outputs/OutputModule.h"

#include <juce_core/juce_core.h>

struct StatusText
{
    juce::String text;
    StatusLevel level = StatusLevel::fine;

    bool operator== (const StatusText& o) const { return text == o.text && level == o.level; }
    bool operator!= (const StatusText& o) const { return ! operator== (o); }
};

/** Seconds without a datagram after which the line turns to waiting. */
constexpr double quietAfterSeconds = 2.0;

/** How long nothing has arrived, in steps that grow with it: seconds, tens of seconds,
    minutes, hours. */
juce::String quietFor (double seconds);

/** The status line for what the receiver reports at `now` (monotonic seconds), with the
    datagrams per second measured and the cache files being received. */
StatusText describeReceiver (const ReceiverStatus& status, double now, double datagramsPerSecond, int filesArriving);

/** The line with an output's own line (OSC's skipped targets, the overlay's port in use) in
    front, at the worse of the two levels: the receiver's news stays in view after it. An
    output with no line leaves it as it was. */
StatusText withOutputLine (const StatusText& line, const OutputStatus& output);

/** Datagrams per second from a running count, measured over about a second so that the
    number stays readable. */
class DatagramRate
{
public:
    /** Feeds the count at `now`; returns the latest rate. */
    double update (uint64_t count, double now) noexcept;

private:
    uint64_t lastCount = 0;
    double lastTime = -1.0;
    double rate = 0.0;
    bool measured = false;
};
