/*
 * Checks the settings page at three levels: the pure layout function, the two text-to-number
 * functions, and the real component with its controls. The component tests feed in settings and
 * the sections of the output registry, find the controls by type among the page's direct children,
 * edit them, and press Save to receive the collected settings through a callback. Controls are
 * addressed by their index in child order, so adding, removing or moving a row shifts the indexes
 * after it. The layout expectations are exact pixels that build on each other from the top down.
 */
#include "engine/OutputRegistry.h"
#include "outputs/clicks/ClicksSettings.h"
#include "outputs/link/LinkSettings.h"
#include "outputs/midi/MidiSettings.h"
#include "outputs/osc/OscSettings.h"
#include "outputs/overlay/OverlaySettings.h"
#include "settingswindow/SettingsPage.h"
#include "settingswindow/SettingsWindowComponent.h"
#include "support/FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace
{
// the registry's sections, as the main component opens the page; the MIDI output says `midiStatus`
std::vector<SettingsSection> sectionsOf (const juce::String& midiStatus)
{
    // Keeps the registry's order, which the status and control indexes below rely on.
    std::vector<SettingsSection> sections;
    for (const auto& entry : outputRegistry())
    {
        // Declared inside the loop, so it starts out empty for each entry and every output but the
        // MIDI one gets a section without a status function. The lambda holds its own copy of the
        // text, because the argument may be a temporary that is gone by the time the page asks for
        // the status.
        std::function<juce::String()> status;
        if (juce::String (entry.name) == "midi")
            status = [midiStatus] { return midiStatus; };
        sections.push_back ({ entry.section, entry.rows, status });
    }
    return sections;
}

using R = juce::Rectangle<int>;
std::ostream& operator<< (std::ostream& os, const R& r) { return os << r.toString(); }

// Returns the direct children of type T, or of a class derived from it, in the parent's child
// order. Controls nested deeper, inside another child, are not found and so do not disturb the
// counts. The pointers own nothing and are valid only while the children exist.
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
    // the viewer's own rows keep their places: Save and the device selector below them
    const auto l = settingsPageLayoutFor (400, settingsTable::viewerRows(), {});
    ASSERT_EQ (l.viewerRows.size(), 4u); // the device keys have no row of their own
    const std::pair<R, R> rows[] = {
        // clang-format off
        { l.viewerRows[0].label, { 20, 20, 360, 30 } },   { l.viewerRows[0].control, { 20, 50, 360, 30 } },
        { l.viewerRows[1].control, { 20, 80, 360, 30 } }, { l.viewerRows[2].label, { 20, 110, 360, 30 } },
        { l.viewerRows[2].control, { 20, 140, 360, 30 } }, { l.viewerRows[3].label, { 20, 170, 360, 30 } },
        { l.viewerRows[3].control, { 20, 200, 360, 30 } }, { l.saveButton, { 20, 250, 360, 30 } },
        { l.deviceSelector, { 20, 280, 360, 350 } },       { l.versionLabel, { 20, 630, 360, 13 } },
        // clang-format on
    };
    for (const auto& [got, want] : rows)
        EXPECT_EQ (got, want);
    EXPECT_TRUE (l.viewerRows[1].label.isEmpty()) << "a toggle has no label of its own";
    // The version label ends at 630 + 13 = 643, and the bottom margin of 20 makes 663.
    EXPECT_EQ (l.height, 663);

    // a section: its title, a toggle in one row, a text field under its label, its status line
    const auto toggle = settingsTable::flagRow ("on", false, "On");
    const auto field = settingsTable::textRow ("where", "", "Where");
    // The null caption is what keeps this row off the page. It sits between the two visible rows
    // to show that it leaves no gap either.
    const auto hidden = settingsTable::textRow ("hidden", "", nullptr);
    // The sections point at the row objects above, which therefore have to outlive them. The same
    // text row serves in both sections, and each gets its own place for it.
    const std::vector<SettingsSection> one { { "One", { &toggle, &hidden, &field }, [] { return juce::String ("fine"); } },
                                             { "Two", { &field }, {} } };
    const auto s = settingsPageLayoutFor (400, settingsTable::viewerRows(), one);
    ASSERT_EQ (s.sections.size(), 2u);
    ASSERT_EQ (s.sections[0].rows.size(), 2u) << "a row without a caption is not on the page";
    // Without sections the page would end at 663, and that is where the first title starts: 20
    // pixels below the version label. From there each part adds 30, up to the status line at 783.
    EXPECT_EQ (s.sections[0].title, R (20, 663, 360, 30));
    EXPECT_EQ (s.sections[0].rows[0].control, R (20, 693, 360, 30));
    EXPECT_EQ (s.sections[0].rows[1].label, R (20, 723, 360, 30));
    EXPECT_EQ (s.sections[0].rows[1].control, R (20, 753, 360, 30));
    EXPECT_EQ (s.sections[0].status, R (20, 783, 360, 30));
    // The status line of the first section ends at 783 + 30 = 813, and a gap of 20 separates the
    // sections.
    EXPECT_EQ (s.sections[1].title, R (20, 833, 360, 30));
    // The second section has an empty status function, so no line is set aside for it and the page
    // ends 20 pixels below its text field.
    EXPECT_TRUE (s.sections[1].status.isEmpty());
    EXPECT_EQ (s.height, s.sections[1].rows[0].control.getBottom() + 20);

    // every output's section: each row below the one before it, all within the page
    const auto all = settingsPageLayoutFor (400, settingsTable::viewerRows(), sectionsOf ({}));
    // Carries the lower edge of the last area placed from section to section.
    int bottom = all.versionLabel.getBottom();
    for (const auto& section : all.sections)
    {
        // A title may leave a gap above it, so it only has to start at or below the last edge. The
        // rows under it have to join on exactly.
        EXPECT_GE (section.title.getY(), bottom);
        bottom = section.title.getBottom();
        for (const auto& place : section.rows)
        {
            // The label comes before the control, as it does on the page. A toggle's empty label
            // is skipped and does not move the edge.
            for (const auto& r : { place.label, place.control })
                if (! r.isEmpty())
                {
                    EXPECT_EQ (r.getY(), bottom) << place.row->key;
                    bottom = r.getBottom();
                }
        }
        if (! section.status.isEmpty())
            bottom = section.status.getBottom();
    }
    EXPECT_EQ (all.height, bottom + 20);

    // a page narrower than its margins: rows of no width, nothing negative
    const auto narrow = settingsPageLayoutFor (30, settingsTable::viewerRows(), {});
    // The two margins of 20 leave 30 - 40 = -10 pixels, which has to become a width of 0. Vertical
    // places do not depend on the width: Save is at 250 here as well.
    EXPECT_EQ (narrow.viewerRows[0].label, R (20, 20, 0, 30));
    EXPECT_EQ (narrow.saveButton, R (20, 250, 0, 30));
}

TEST (SettingsPage, PortTextIsReadLikeAtoiAndKeepsItsLow16Bits)
{
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit, so "- 5" gives 0. The result is then taken modulo 65536: 70000 - 65536 = 4464, and
    // -70000 + 131072 = 61072. The eleven-digit number has to wrap in the same way to 59391;
    // stopping at the largest int would give 65535.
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
    // Finite numbers beyond the range go to the nearer end, exponents included, so "-1e9" gives
    // -250. Text without a number gives 0, and so does "inf", which is not held at 250 as a large
    // number would be.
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
        EXPECT_EQ (numberFromText (text, -250.0, 250.0), ms) << "'" << text << "'";
}

TEST (SettingsPage, ShowsTheSettingsAndSaveCollectsTheEdits)
{
    // The page gets pointers to the device manager and to the settings. Both are declared before
    // it, so they are destroyed after it.
    juce::AudioDeviceManager devices;
    devices.addAudioDeviceType (std::make_unique<FakeAudioDeviceType>());

    struct Case
    {
        // The address in the settings before the page opens.
        const char* stored;
        // The address the page offers in its place, which is also the one that Save hands out.
        const char* shown;
    };
    // One address that can be shown as it is, an empty one, and one that is replaced by the
    // loopback address.
    for (const auto& c : { Case { "127.0.0.1", "127.0.0.1" }, Case { "", "127.0.0.1" }, Case { "10.250.250.250", "127.0.0.1" } })
    {
        SCOPED_TRACE (c.stored);
        ViewerSettings settings;
        settings.ipAddress = c.stored;
        settings.listenMulticast = true;
        settings.port = 3651;
        settings.mtGain = 1.0;
        settings.set (clicksSettings::offsetMs, -40.0);
        settings.set (clicksSettings::predict, true);
        settings.set (linkSettings::enabled, true);
        settings.set (midiSettings::clock, true);
        settings.set (midiSettings::channel, 3);
        settings.set (midiSettings::downbeatNote, 48);
        settings.set (midiSettings::offsetMs, 12.5);
        settings.set (oscSettings::targets, "127.0.0.1:7000");
        settings.set (oscSettings::offsetMs, -20.0);
        settings.set (overlaySettings::enabled, true);
        settings.set (overlaySettings::address, "0.0.0.0");
        settings.set (overlaySettings::port, 18000);
        settings.set (setListSettings::minSeconds, 45);

        SettingsWindowComponent page (&settings, &devices, sectionsOf ("JACK: off"));
        page.setSize (400, 700);

        const auto editors = childrenOf<juce::TextEditor> (page);
        // Two editors for the viewer's port and gain, then one for Clicks, four for MIDI, two for
        // OSC and three for Overlay make 12. The assertion stops the test before a wrong count
        // leads to an index out of range.
        ASSERT_EQ (editors.size(), 12u);
        EXPECT_EQ (editors[0]->getText(), "3651");
        EXPECT_EQ (editors[1]->getText(), "1"); // 1.0 shows as 1
        EXPECT_EQ (editors[2]->getText(), "-40");
        // the MIDI section: channel, the two notes, the offset
        EXPECT_EQ (editors[3]->getText(), "3");
        EXPECT_EQ (editors[4]->getText(), "48");
        // The note for beats 2 to 4 is not set above, so this is its default.
        EXPECT_EQ (editors[5]->getText(), "37");
        EXPECT_EQ (editors[6]->getText(), "12.5");
        // the OSC section: the targets, the offset
        EXPECT_EQ (editors[7]->getText(), "127.0.0.1:7000");
        EXPECT_EQ (editors[8]->getText(), "-20");
        // the Overlay section: address, port, the set list's minimum
        EXPECT_EQ (editors[9]->getText(), "0.0.0.0");
        EXPECT_EQ (editors[10]->getText(), "18000");
        EXPECT_EQ (editors[11]->getText(), "45");
        // Five sections joined by four bars: only the third, MIDI, has a text, and the others show
        // up as empty entries.
        EXPECT_EQ (page.shownStatus().joinIntoString ("|"), "||JACK: off||");
        const auto toggles = childrenOf<juce::ToggleButton> (page);
        // Index 0 is the multicast toggle of the viewer's own rows; the outputs' toggles follow in
        // section order.
        ASSERT_EQ (toggles.size(), 6u);
        EXPECT_EQ (toggles[5]->getButtonText(), "Overlay Server");
        EXPECT_TRUE (toggles[5]->getToggleState());
        EXPECT_EQ (toggles[3]->getButtonText(), "MIDI Clock");
        EXPECT_TRUE (toggles[3]->getToggleState());
        EXPECT_EQ (toggles[4]->getButtonText(), "Beat Notes");
        // Not set above either, so the toggle shows the default, off.
        EXPECT_FALSE (toggles[4]->getToggleState());
        EXPECT_TRUE (toggles[1]->getToggleState());
        EXPECT_EQ (toggles[1]->getButtonText(), "Predict Beats");
        EXPECT_TRUE (toggles[2]->getToggleState());
        EXPECT_EQ (toggles[2]->getButtonText(), "Link");
        EXPECT_EQ (childrenOf<juce::ComboBox> (page).front()->getText(), c.shown);

        std::vector<ViewerSettings> saved;
        // Takes the settings by value, so each press of Save leaves its own snapshot in the list.
        page.onSave = [&] (ViewerSettings s) { saved.push_back (s); };

        editors[0]->setText ("70000");
        editors[1]->setText ("0.5");
        editors[2]->setText ("300");
        // The toggles change without notifying anyone, so Save has to read their state from the
        // controls themselves. The multicast toggle is left alone and has to come back still on.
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
        // Calls the handler directly, with no message loop involved, so the saved settings can be
        // checked on the next line.
        buttons[0]->onClick();

        ASSERT_EQ (saved.size(), 1u);
        EXPECT_EQ (saved[0].ipAddress, c.shown);
        EXPECT_TRUE (saved[0].listenMulticast);
        // The port is not held within a range like the outputs' numbers but keeps its low 16 bits:
        // 70000 becomes 4464.
        EXPECT_EQ (saved[0].port, 4464);
        EXPECT_EQ (saved[0].mtGain, 0.5);
        EXPECT_TRUE (saved[0].audioDevice.isEmpty());
        EXPECT_EQ (saved[0].number (clicksSettings::offsetMs), 250.0); // held within its range
        EXPECT_FALSE (saved[0].flag (clicksSettings::predict));
        EXPECT_FALSE (saved[0].flag (linkSettings::enabled));
        EXPECT_FALSE (saved[0].flag (midiSettings::clock));
        EXPECT_TRUE (saved[0].flag (midiSettings::beatNotes));
        EXPECT_EQ (saved[0].whole (midiSettings::channel), 16);
        EXPECT_EQ (saved[0].whole (midiSettings::downbeatNote), 0);
        // The text "note" falls back to the default of 37, not to 0 as the gain does below.
        EXPECT_EQ (saved[0].whole (midiSettings::beatNote), 37);
        EXPECT_EQ (saved[0].number (midiSettings::offsetMs), -250.0);
        EXPECT_EQ (saved[0].text (oscSettings::targets), "127.0.0.1:7000, bad");
        EXPECT_EQ (saved[0].number (oscSettings::offsetMs), 250.0);
        EXPECT_FALSE (saved[0].flag (overlaySettings::enabled));
        EXPECT_EQ (saved[0].text (overlaySettings::address), "127.0.0.1");
        EXPECT_EQ (saved[0].whole (overlaySettings::port), 1024);
        EXPECT_EQ (saved[0].whole (setListSettings::minSeconds), 600);

        // A second Save from the same page. The first one stored a gain of 0.5, so reading 0 from
        // the last entry also shows that the handler ran again.
        editors[1]->setText ("loud");
        buttons[0]->onClick();
        EXPECT_EQ (saved.back().mtGain, 0.0);
    }
}

TEST (SettingsPage, LabelsCarryTheirTexts)
{
    juce::AudioDeviceManager devices;
    ViewerSettings settings;
    SettingsWindowComponent page (&settings, &devices, sectionsOf ("JACK: off"));

    juce::StringArray texts;
    for (auto* label : childrenOf<juce::Label> (page))
        texts.add (label->getText());
    // Sorting makes the expected text independent of the order of the labels on the page. Case
    // counts, so "MIDI Offset" comes before "MIDI clock".
    texts.sort (false);
    // the viewer's own captions, then each output's title, captions and status
    EXPECT_EQ (texts.joinIntoString ("|"), "1.0.0|Ableton Link|Address|Channel (1-16)|Click Offset (ms, -250 to 250)|Clicks|JACK: off|"
                                           "Listen Network IP|MIDI Offset (ms, -250 to 250)|MIDI clock and beat notes (the MIDI output above, and JACK)|"
                                           "Metronome Gain|Note on Beat 1 (0-127)|Note on Beats 2-4 (0-127)|"
                                           "OSC (beats, tempo, tracks and play state over UDP)|OSC Beat Offset (ms, -250 to 250)|"
                                           "OSC Targets (host:port, up to 8, comma-separated)|Overlay: now playing for streams, and the set list|Port|"
                                           "Port (1024-65535)|Set list after (s played, 5-600)");
    // A toggle carries its caption on the button itself, which is why none of the toggle captions
    // appear in the list above.
    EXPECT_EQ (childrenOf<juce::ToggleButton> (page).front()->getButtonText(), "Multicast Client");
}
