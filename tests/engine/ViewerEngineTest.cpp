/*
 * Takes one engine from a settings file on disk to its shutdown, under a temporary home. The file
 * has to be written before the engine is constructed, because its values are checked right after
 * construction. Effects that may take a while, such as listening or a changed output status, are
 * polled for with a time limit, while the settings, the deck selection and the saved file are
 * checked at once. The steps share the one engine and build on each other, so their order matters.
 */
#include "engine/ViewerEngine.h"
#include "outputs/osc/OscSettings.h"
#include "support/TempHome.h"
#include "support/UdpPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
juce::File settingsFile (const TempHome& home)
{
    return home.config().getChildFile ("TarrowindViewer").getChildFile ("settings_lite.json");
}

template <typename Condition>
bool eventually (Condition condition)
{
    // The sleep sits in the loop's step, so a condition that already holds returns without
    // waiting. One that never holds costs 500 waits of 10 ms or more, at least 5 seconds.
    for (int i = 0; i < 500; ++i, std::this_thread::sleep_for (std::chrono::milliseconds (10)))
        if (condition())
            return true;

    // One more look after the last wait, so a change during that wait still counts.
    return condition();
}
} // namespace

// The engine as the application runs it, without a window: the stored settings reach the
// receiver and the outputs of the registry, an output's trouble comes back as its status, the
// selection is the deck feed's, and a save writes what it applies.
TEST (ViewerEngine, RunsTheStoredSettingsThroughTheRegistrysOutputsAndSavesWhatItApplies)
{
    TempHome home;
    const auto port = freeLoopbackPort();
    settingsFile (home).getParentDirectory().createDirectory();
    ASSERT_TRUE (settingsFile (home).replaceWithText (
        juce::String (R"({"ipAddress": "127.0.0.1", "port": )") + juce::String (port) + R"(, "oscTargets": "no-port-here"})"));

    ViewerEngine engine;
    EXPECT_EQ (engine.settings().port, port);
    EXPECT_EQ (engine.settings().text (oscSettings::targets), "no-port-here");

    juce::StringArray names;
    for (const auto& output : engine.outputs())
        names.add (output.entry.name);
    EXPECT_EQ (names.joinIntoString (","), "clicks,link,midi,osc,overlay");

    engine.applySettings();
    EXPECT_TRUE (eventually ([&] { return engine.receiver().status().listening.contains (juce::String (port)); }))
        << engine.receiver().status().listening;

    // Looks the output up afresh on each call, so polling sees its current status. An unknown name
    // yields a default-constructed status instead of a failure.
    const auto statusOf = [&] (const char* name) {
        for (const auto& output : engine.outputs())
            if (juce::String (output.entry.name) == name)
                return output.module->status();
        return OutputStatus {};
    };
    EXPECT_TRUE (eventually ([&] { return statusOf ("osc").line.isNotEmpty(); }));
    EXPECT_TRUE (statusOf ("osc").line.startsWith ("OSC skips no-port-here")) << statusOf ("osc").line;
    EXPECT_EQ (statusOf ("osc").level, StatusLevel::waiting);
    EXPECT_TRUE (statusOf ("link").indicator.isEmpty()) << "Link is off by default";
    EXPECT_TRUE (statusOf ("overlay").line.isEmpty()) << "the overlay is off by default";

    engine.selectDeck (2);
    EXPECT_EQ (engine.selectedDeck(), 2);
    EXPECT_EQ (engine.beats().deckFeed().selectedDeck(), 2);

    // A copy is edited, so the change can reach the engine through save() alone. The port is left
    // as it was and has to come out of the file unchanged.
    auto edited = engine.settings();
    edited.set (oscSettings::targets, "");
    engine.save (edited);
    EXPECT_TRUE (eventually ([&] { return statusOf ("osc").line.isEmpty(); })) << "new settings are applied";
    const auto stored = juce::JSON::parse (settingsFile (home));
    EXPECT_EQ (stored["port"], juce::var (port));
    EXPECT_EQ (stored["oscTargets"], juce::var (""));

    engine.stop();
    engine.stop(); // once is enough; the destructor's comes to nothing too
}
