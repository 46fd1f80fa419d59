/*
 * Checks how the receiver's state becomes one status line with a level, by passing fixed times in
 * place of a clock. describeReceiver() makes the text from a status, the time now, a rate and a
 * file count; quietFor() words the silence in it, and withOutputLine() then puts an output's line
 * in front. DatagramRate is tested by itself: it keeps state between updates, so the order of its
 * calls matters.
 */
#include "views/StatusText.h"

#include <gtest/gtest.h>

namespace
{
// Builds a running, bound receiver. A negative lastArrival means that nothing has arrived yet, and
// the sender is then left empty.
ReceiverStatus listening (double runStarted, double lastArrival, const char* sender = "192.168.1.5")
{
    ReceiverStatus s;
    s.running = true;
    s.bound = true;
    s.listening = "0.0.0.0:3650";
    s.runStarted = runStarted;
    s.lastArrival = lastArrival;
    s.sender = lastArrival >= 0.0 ? sender : "";
    return s;
}
} // namespace

TEST (StatusText, SaysWhatTheReceiverHearsAndWhatToCheckWhenItHearsNothing)
{
    const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));

    // Still running and silent for 30 s at the time its row uses (130 - 100), so the row shows
    // that the error text wins over the "No data" text.
    ReceiverStatus failed = listening (100.0, -1.0);
    failed.bound = false;
    failed.error = "Cannot listen on 192.168.1.20:3650: address not available on this machine";

    struct Case
    {
        const char* what;
        ReceiverStatus status;
        double now, rate;
        int files;
        juce::String text;
        StatusLevel level;
    };

    // Silence turns from "Listening" to "No data" at 2 s: 101 - 100 is still fine, 102 - 100 is
    // waiting. Once something has arrived in this run it counts from the last arrival, so 108.5
    // with an arrival at 105 gives 3 s, not the 8 s since the run began. Rates are rounded to
    // whole numbers: 61.6 shows as 62/s and 2000.4 as 2000/s.
    const Case cases[] = {
        { "not started", ReceiverStatus {}, 100.0, 0.0, 0, "", StatusLevel::fine },
        { "just started", listening (100.0, -1.0), 101.0, 0.0, 0, "Listening on 0.0.0.0:3650", StatusLevel::fine },
        { "nothing for 2 s", listening (100.0, -1.0), 102.0, 0.0, 0,
          "No data on 0.0.0.0:3650 for 2 s: is the controlling application sending here?", StatusLevel::waiting },
        { "nothing for 12.7 s", listening (100.0, -1.0), 112.7, 0.0, 0,
          "No data on 0.0.0.0:3650 for 10 s: is the controlling application sending here?", StatusLevel::waiting },
        { "hearing", listening (100.0, 104.99), 105.0, 61.6, 0, "0.0.0.0:3650" + dot + "62/s from 192.168.1.5", StatusLevel::fine },
        { "hearing, files arriving", listening (100.0, 105.0), 105.0, 30.0, 2,
          "0.0.0.0:3650" + dot + "30/s from 192.168.1.5" + dot + "receiving 2 files", StatusLevel::fine },
        { "one file", listening (100.0, 105.0), 105.0, 30.0, 1,
          "0.0.0.0:3650" + dot + "30/s from 192.168.1.5" + dot + "receiving 1 file", StatusLevel::fine },
        // a file's chunks stopped with everything else: the waiting text alone
        { "quiet with a file held", listening (100.0, 105.0), 108.5, 0.0, 1,
          "No data on 0.0.0.0:3650 for 3 s: is the controlling application sending here?", StatusLevel::waiting },
        { "many files", listening (100.0, 105.0), 105.0, 2000.4, 70,
          "0.0.0.0:3650" + dot + "2000/s from 192.168.1.5" + dot + "receiving 70 files", StatusLevel::fine },
        { "went quiet", listening (100.0, 105.0), 108.5, 0.0, 0,
          "No data on 0.0.0.0:3650 for 3 s: is the controlling application sending here?", StatusLevel::waiting },
        // heard before a restart (another port): this run has heard nothing yet
        { "restarted", listening (110.0, 105.0), 110.5, 30.0, 0, "Listening on 0.0.0.0:3650", StatusLevel::fine },
        { "cannot listen", failed, 130.0, 0.0, 0, failed.error, StatusLevel::failed },
    };

    for (const auto& c : cases)
    {
        const auto shown = describeReceiver (c.status, c.now, c.rate, c.files);
        EXPECT_EQ (shown.text, c.text) << c.what;
        EXPECT_EQ (shown.level, c.level) << c.what;
    }
}

TEST (DatagramRate, CountsOverAboutASecondAndSurvivesACounterThatStartsAgain)
{
    DatagramRate rate;
    EXPECT_EQ (rate.update (0, 10.0), 0.0);
    EXPECT_EQ (rate.update (3, 10.1), 0.0);
    // 15 datagrams in the 0.25 s since the first update make 60 a second; at 0.1 s it was too
    // early for a figure.
    EXPECT_DOUBLE_EQ (rate.update (15, 10.25), 60.0); // a first figure soon
    EXPECT_DOUBLE_EQ (rate.update (30, 10.5), 60.0);  // then not before a second: the last rate stays
    // A full second after the last figure: (75 - 15) / (11.25 - 10.25) = 60.
    EXPECT_DOUBLE_EQ (rate.update (75, 11.25), 60.0);
    EXPECT_DOUBLE_EQ (rate.update (75, 11.75), 60.0);
    // No new datagrams in the second since 11.25, so the rate falls to 0; at 11.75 the old figure
    // still stood.
    EXPECT_DOUBLE_EQ (rate.update (75, 12.25), 0.0);
    EXPECT_DOUBLE_EQ (rate.update (5, 12.5), 0.0); // a smaller count starts a new measurement
    // Measured from the restarted count: (65 - 5) / (13.5 - 12.5) = 60.
    EXPECT_DOUBLE_EQ (rate.update (65, 13.5), 60.0);

    // a viewer that waited in silence shows a stream's first figure as soon as a fresh one
    DatagramRate waited;
    waited.update (0, 20.0);
    EXPECT_EQ (waited.update (0, 20.3), 0.0);
    // The measurement has to start afresh here while the count stands still. Counted from 20.0,
    // the next line would give 15 / 5.25, about 3 a second, instead of 15 / 0.25 = 60.
    EXPECT_EQ (waited.update (0, 25.0), 0.0);
    EXPECT_DOUBLE_EQ (waited.update (15, 25.25), 60.0);
}

TEST (StatusText, HowLongNothingArrivedInGrowingSteps)
{
    // Whole seconds below 10, tens of seconds below a minute, then whole minutes and whole hours,
    // always rounded down: 37 gives 30 s, 3599 gives 59 min. Hours don't turn into days, and a
    // negative time counts as 0 s.
    const std::pair<double, const char*> cases[] = {
        { 0.0, "0 s" }, { 2.5, "2 s" }, { 9.99, "9 s" }, { 10.0, "10 s" }, { 37.0, "30 s" }, { 59.9, "50 s" },
        { 60.0, "1 min" }, { 3599.0, "59 min" }, { 3600.0, "1 h" }, { 90000.0, "25 h" }, { -1.0, "0 s" },
    };

    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (quietFor (seconds), text) << seconds;
}

// An output's line (OSC's skipped targets in amber, the overlay's port in red) goes in front;
// the receiver's own news stays in view after it, and the worse level wins.
TEST (StatusText, AnOutputsLineGoesInFrontAndTheWorseLevelWins)
{
    const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));
    const StatusText fine { "0.0.0.0:3650" + dot + "30/s from 127.0.0.1", StatusLevel::fine };
    const StatusText waiting { "No data for 3 s", StatusLevel::waiting };
    const StatusText failed { "Cannot listen on 0.0.0.0:3650", StatusLevel::failed };
    const juce::String skips ("OSC skips bad (no port)"), problem ("Overlay: port 17380 is in use");
    struct Row
    {
        StatusText line;
        juce::String text;
        StatusLevel level;
        StatusText shown;
    };
    // An empty output line changes nothing, so its level is ignored even when it is failed. An
    // empty receiver text gets no dot after the output's line.
    const Row rows[] = {
        { fine, {}, StatusLevel::waiting, fine },
        { waiting, {}, StatusLevel::failed, waiting },
        { fine, skips, StatusLevel::waiting, { skips + dot + fine.text, StatusLevel::waiting } },
        { failed, skips, StatusLevel::waiting, { skips + dot + failed.text, StatusLevel::failed } },
        { {}, skips, StatusLevel::waiting, { skips, StatusLevel::waiting } },
        { fine, problem, StatusLevel::failed, { problem + dot + fine.text, StatusLevel::failed } },
        { waiting, problem, StatusLevel::failed, { problem + dot + waiting.text, StatusLevel::failed } },
        { {}, problem, StatusLevel::failed, { problem, StatusLevel::failed } },
        // both, in the registry's order: the later output's line in front
        { { skips + dot + fine.text, StatusLevel::waiting }, problem, StatusLevel::failed,
          { problem + dot + skips + dot + fine.text, StatusLevel::failed } },
    };

    for (const auto& row : rows)
    {
        OutputStatus status;
        status.line = row.text;
        status.level = row.level;
        const auto shown = withOutputLine (row.line, status);
        EXPECT_EQ (shown.text, row.shown.text);
        EXPECT_EQ (shown.level, row.shown.level) << shown.text;
    }
}
