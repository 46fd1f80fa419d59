#include "settingswindow/SettingsPage.h"
#include "settingswindow/SettingsWindowComponent.h"
#include "support/FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace
{
using R = juce::Rectangle<int>;
std::ostream& operator<< (std::ostream& os, const R& r) { return os << r.toString(); }

template <typename T>
std::vector<T*> childrenOf (juce::Component& parent)
{
    std::vector<T*> found;
    for (auto* child : parent.getChildren())
        if (auto* t = dynamic_cast<T*> (child))
            found.push_back (t);
    return found;
}
} // namespace

TEST (SettingsPage, RowsFollowEachOtherFromTheTop)
{
    const auto l = settingsPageLayoutFor (400, 700);
    const std::pair<R, R> rows[] = {
        // clang-format off
        { l.ipLabel, { 20, 20, 360, 30 } },       { l.ipBox, { 20, 50, 360, 30 } },
        { l.multicastToggle, { 20, 80, 360, 30 } }, { l.portLabel, { 20, 110, 360, 30 } },
        { l.portEditor, { 20, 140, 360, 30 } },   { l.gainLabel, { 20, 170, 360, 30 } },
        { l.gainEditor, { 20, 200, 360, 30 } },   { l.saveButton, { 20, 250, 360, 30 } },
        { l.deviceSelector, { 20, 280, 360, 350 } }, { l.versionLabel, { 20, 630, 360, 13 } },
        // clang-format on
    };
    for (const auto& [got, want] : rows)
        EXPECT_EQ (got, want);

    // at the page's own height the controls added after the version are whole, Link last
    const auto full = settingsPageLayoutFor (400, settingsPageHeight);
    EXPECT_EQ (full.versionLabel, R (20, 630, 360, 13));
    EXPECT_EQ (full.clickOffsetLabel, R (20, 660, 360, 30));
    EXPECT_EQ (full.predictToggle, R (20, 720, 360, 30));
    EXPECT_EQ (full.linkToggle, R (20, 750, 360, 30));
    // then the MIDI section, the JACK line last
    EXPECT_EQ (full.midiTitle, R (20, 800, 360, 30));
    EXPECT_EQ (full.midiClockToggle, R (20, 830, 180, 30));
    EXPECT_EQ (full.midiNotesToggle, R (200, 830, 180, 30));
    EXPECT_EQ (full.midiChannelLabel, R (20, 860, 72, 30));
    EXPECT_EQ (full.midiChannelEditor, R (94, 860, 44, 30));
    EXPECT_EQ (full.midiBeatEditor, R (334, 860, 44, 30));
    EXPECT_EQ (full.midiOffsetEditor, R (20, 920, 360, 30));
    EXPECT_EQ (full.jackStatusLabel, R (20, 950, 360, 30));
    // then the OSC section, its offset last
    EXPECT_EQ (full.oscTitle, R (20, 1000, 360, 30));
    EXPECT_EQ (full.oscTargetsEditor, R (20, 1060, 360, 30));
    EXPECT_EQ (full.oscOffsetEditor, R (20, 1120, 360, 30));
    // then the Overlay section, the set list's minimum last
    EXPECT_EQ (full.overlayTitle, R (20, 1170, 360, 30));
    EXPECT_EQ (full.overlayToggle, R (20, 1200, 360, 30));
    EXPECT_EQ (full.overlayAddressLabel, R (20, 1230, 72, 30));
    EXPECT_EQ (full.overlayAddressEditor, R (94, 1230, 140, 30));
    EXPECT_EQ (full.overlayPortLabel, R (236, 1230, 72, 30));
    EXPECT_EQ (full.overlayPortEditor, R (310, 1230, 68, 30));
    EXPECT_EQ (full.historyMinEditor, R (292, 1260, 86, 30));
    EXPECT_EQ (full.historyMinEditor.getBottom(), settingsPageHeight - 20);

    // a page too small for its rows: each takes what is left, nothing goes negative
    const auto small = settingsPageLayoutFor (30, 100);
    EXPECT_EQ (small.ipLabel, R (20, 20, 0, 30));
    EXPECT_EQ (small.ipBox, R (20, 50, 0, 30));
    EXPECT_EQ (small.multicastToggle, R (20, 80, 0, 0));
    EXPECT_EQ (small.versionLabel, R (20, 80, 0, 0));

    const auto none = settingsPageLayoutFor (0, 0);
    EXPECT_EQ (none.saveButton, R (20, 30, 0, 0));
}

TEST (SettingsPage, PortTextIsReadLikeAtoiAndKeepsItsLow16Bits)
{
    const std::pair<const char*, int> cases[] = {
        // clang-format off
        { "3650", 3650 }, { "70000", 4464 }, { "-1", 65535 }, { "  3650x", 3650 }, { "", 0 },
        { "abc", 0 }, { "+12", 12 }, { "\t\n 42", 42 }, { "65536", 0 }, { "-65536", 0 },
        { "-70000", 61072 }, { "99999999999", 59391 }, { "- 5", 0 }, { "12 34", 12 },
        // clang-format on
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ (portFromText (text), port) << "'" << text << "'";
}

TEST (SettingsPage, ClickOffsetTextIsHeldWithinItsRange)
{
    const std::pair<const char*, double> cases[] = {
        { "0", 0.0 },
        { "-12.5", -12.5 },
        { " 100 ", 100.0 },
        { "250", 250.0 },
        { "251", 250.0 },
        { "-1e9", -250.0 },
        { "", 0.0 },
        { "late", 0.0 },
        { "inf", 0.0 },
    };
    for (const auto& [text, ms] : cases)
        EXPECT_EQ (clickOffsetFromText (text), ms) << "'" << text << "'";
}

TEST (SettingsPage, ShowsTheSettingsAndSaveCollectsTheEdits)
{
    juce::AudioDeviceManager devices;
    devices.addAudioDeviceType (std::make_unique<FakeAudioDeviceType>());

    struct Case
    {
        const char* stored;
        const char* shown;
    };
    for (const auto& c : { Case { "127.0.0.1", "127.0.0.1" }, Case { "", "127.0.0.1" }, Case { "10.250.250.250", "127.0.0.1" } })
    {
        SCOPED_TRACE (c.stored);
        ViewerSettings settings;
        settings.ipAddress = c.stored;
        settings.listenMulticast = true;
        settings.port = 3651;
        settings.mtGain = 1.0;
        settings.clickOffsetMs = -40.0;
        settings.predictBeats = true;
        settings.linkEnabled = true;
        settings.midiClock = true;
        settings.midiChannel = 3;
        settings.midiDownbeatNote = 48;
        settings.midiOffsetMs = 12.5;
        settings.oscTargets = "127.0.0.1:7000";
        settings.oscOffsetMs = -20.0;
        settings.overlayEnabled = true;
        settings.overlayAddress = "0.0.0.0";
        settings.overlayPort = 18000;
        settings.historyMinSeconds = 45;

        SettingsWindowComponent page (&settings, &devices, [] { return juce::String ("JACK: off"); });
        page.setSize (400, 700);

        const auto editors = childrenOf<juce::TextEditor> (page);
        ASSERT_EQ (editors.size(), 12u);
        EXPECT_EQ (editors[0]->getText(), "3651");
        EXPECT_EQ (editors[1]->getText(), "1"); // 1.0 shows as 1
        EXPECT_EQ (editors[2]->getText(), "-40");
        // the MIDI section: channel, the two notes, the offset
        EXPECT_EQ (editors[3]->getText(), "3");
        EXPECT_EQ (editors[4]->getText(), "48");
        EXPECT_EQ (editors[5]->getText(), "37");
        EXPECT_EQ (editors[6]->getText(), "12.5");
        // the OSC section: the targets, the offset
        EXPECT_EQ (editors[7]->getText(), "127.0.0.1:7000");
        EXPECT_EQ (editors[8]->getText(), "-20");
        // the Overlay section: address, port, the set list's minimum
        EXPECT_EQ (editors[9]->getText(), "0.0.0.0");
        EXPECT_EQ (editors[10]->getText(), "18000");
        EXPECT_EQ (editors[11]->getText(), "45");
        EXPECT_EQ (page.shownJackStatus(), "JACK: off");
        const auto toggles = childrenOf<juce::ToggleButton> (page);
        ASSERT_EQ (toggles.size(), 6u);
        EXPECT_EQ (toggles[5]->getButtonText(), "Overlay Server");
        EXPECT_TRUE (toggles[5]->getToggleState());
        EXPECT_EQ (toggles[3]->getButtonText(), "MIDI Clock");
        EXPECT_TRUE (toggles[3]->getToggleState());
        EXPECT_EQ (toggles[4]->getButtonText(), "Beat Notes");
        EXPECT_FALSE (toggles[4]->getToggleState());
        EXPECT_TRUE (toggles[1]->getToggleState());
        EXPECT_EQ (toggles[1]->getButtonText(), "Predict Beats");
        EXPECT_TRUE (toggles[2]->getToggleState());
        EXPECT_EQ (toggles[2]->getButtonText(), "Link");
        EXPECT_EQ (childrenOf<juce::ComboBox> (page).front()->getText(), c.shown);

        std::vector<ViewerSettings> saved;
        page.onSave = [&] (ViewerSettings s) { saved.push_back (s); };

        editors[0]->setText ("70000");
        editors[1]->setText ("0.5");
        editors[2]->setText ("300");
        toggles[1]->setToggleState (false, juce::dontSendNotification);
        toggles[2]->setToggleState (false, juce::dontSendNotification);
        toggles[3]->setToggleState (false, juce::dontSendNotification);
        toggles[4]->setToggleState (true, juce::dontSendNotification);
        editors[3]->setText ("17");  // held at 16
        editors[4]->setText ("-3");  // held at 0
        editors[5]->setText ("note"); // no number: the default
        editors[6]->setText ("-400"); // held at -250
        editors[7]->setText ("  127.0.0.1:7000, bad  "); // kept as written, blanks around it trimmed
        editors[8]->setText ("260");  // held at 250
        toggles[5]->setToggleState (false, juce::dontSendNotification);
        editors[9]->setText ("  ");   // blank: this machine only
        editors[10]->setText ("80");   // held at 1024
        editors[11]->setText ("9999"); // held at 600
        const auto buttons = childrenOf<juce::TextButton> (page);
        ASSERT_EQ (buttons.size(), 1u);
        EXPECT_EQ (buttons[0]->getButtonText(), "Save");
        buttons[0]->onClick();

        ASSERT_EQ (saved.size(), 1u);
        EXPECT_EQ (saved[0].ipAddress, c.shown);
        EXPECT_TRUE (saved[0].listenMulticast);
        EXPECT_EQ (saved[0].port, 4464);
        EXPECT_EQ (saved[0].mtGain, 0.5);
        EXPECT_TRUE (saved[0].audioDevice.isEmpty());
        EXPECT_EQ (saved[0].clickOffsetMs, 250.0); // held within its range
        EXPECT_FALSE (saved[0].predictBeats);
        EXPECT_FALSE (saved[0].linkEnabled);
        EXPECT_FALSE (saved[0].midiClock);
        EXPECT_TRUE (saved[0].midiBeatNotes);
        EXPECT_EQ (saved[0].midiChannel, 16);
        EXPECT_EQ (saved[0].midiDownbeatNote, 0);
        EXPECT_EQ (saved[0].midiBeatNote, 37);
        EXPECT_EQ (saved[0].midiOffsetMs, -250.0);
        EXPECT_EQ (saved[0].oscTargets, "127.0.0.1:7000, bad");
        EXPECT_EQ (saved[0].oscOffsetMs, 250.0);
        EXPECT_FALSE (saved[0].overlayEnabled);
        EXPECT_EQ (saved[0].overlayAddress, "127.0.0.1");
        EXPECT_EQ (saved[0].overlayPort, 1024);
        EXPECT_EQ (saved[0].historyMinSeconds, 600);

        editors[1]->setText ("loud");
        buttons[0]->onClick();
        EXPECT_EQ (saved.back().mtGain, 0.0);
    }
}

TEST (SettingsPage, LabelsCarryTheirTexts)
{
    juce::AudioDeviceManager devices;
    ViewerSettings settings;
    SettingsWindowComponent page (&settings, &devices);

    juce::StringArray texts;
    for (auto* label : childrenOf<juce::Label> (page))
        texts.add (label->getText());
    texts.sort (false);
    EXPECT_EQ (texts.joinIntoString ("|"), "|1.0.0|Address|Beat 1|Beats 2-4|Channel|Click Offset (ms, -250 to 250)|Listen Network IP|"
                                           "MIDI Offset (ms, -250 to 250)|MIDI clock and beat notes (the MIDI output above, and JACK)|"
                                           "Metronome Gain|OSC (beats, tempo, tracks and play state over UDP)|OSC Beat Offset (ms, -250 to 250)|"
                                           "OSC Targets (host:port, up to 8, comma-separated)|Overlay: now playing for streams, and the set list|Port|Port|"
                                           "Set list after (s played, 5-600)");
    EXPECT_EQ (childrenOf<juce::ToggleButton> (page).front()->getButtonText(), "Multicast Client");
}
