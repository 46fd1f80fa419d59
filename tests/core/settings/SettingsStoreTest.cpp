/*
 * Runs SettingsStore against real files in a temporary home and checks what load and save do with
 * them. Load starts from the settings object it is given: keys found in the file change it, and
 * missing keys or a malformed file leave its values alone. Save writes the rows of the settings
 * table in order, taking the audio and MIDI device entries from the device manager and not from
 * the settings object. A TempHome has to exist before store() is called, because the file's path
 * is looked up at that moment.
 */
#include "engine/OutputRegistry.h"
#include "outputs/clicks/ClicksSettings.h"
#include "outputs/link/LinkSettings.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsTable.h"
#include "platform/AppFolders.h"
#include "support/FakeAudioDevice.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace juce
{
// Lets GoogleTest print key lists when they differ.
inline void PrintTo (const StringArray& a, std::ostream* os)
{
    *os << "[" << a.joinIntoString (", ") << "]";
}
} // namespace juce

namespace
{
// where the program keeps it: the tests' TempHome moves it
SettingsStore store()
{
    // Each call builds a new store, so a load after a save shows what reached the file and not
    // what an earlier store object remembered.
    return SettingsStore (appFolders::settingsFile(), allSettingRows());
}

// Spells the folder out instead of asking appFolders, so that the two can be compared and a
// changed location is noticed.
juce::File settingsFolder (const TempHome& home)
{
    return home.config().getChildFile ("TarrowindViewer");
}

// The length is passed along with the data, so zero bytes and invalid UTF-8 reach the file
// unchanged. A failed ASSERT_TRUE leaves this helper but not the test that called it, which
// carries on with whatever file is there.
void writeSettingsBytes (const TempHome& home, const std::string& bytes)
{
    settingsFolder (home).createDirectory();
    ASSERT_TRUE (settingsFolder (home).getChildFile ("settings_lite.json").replaceWithData (bytes.data(), bytes.size()));
}

void writeSettingsFile (const TempHome& home, const juce::String& text)
{
    writeSettingsBytes (home, text.toStdString());
}

juce::var readSettingsFile (const TempHome& home)
{
    // A file that is missing or not JSON gives a void value here. keysOf turns that into an empty
    // list, so the caller's comparison fails instead of crashing.
    return juce::JSON::parse (settingsFolder (home).getChildFile ("settings_lite.json"));
}

// The names come back in the order in which the file has them, and comparing two StringArrays
// takes order into account. The save tests thereby fix the order of the keys as well as their
// presence.
juce::StringArray keysOf (const juce::var& json)
{
    juce::StringArray keys;

    if (auto* o = json.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());

    return keys;
}

void expectDefaults (const ViewerSettings& s)
{
    EXPECT_EQ (s.ipAddress, "");
    EXPECT_FALSE (s.listenMulticast);
    EXPECT_EQ (s.port, 3650);
    EXPECT_EQ (s.mtGain, 1.0);
    EXPECT_EQ (s.audioDevice, "");
    EXPECT_EQ (s.midiDevice, "");
}
} // namespace

TEST (SettingsStore, FilesLiveInTheApplicationDataFolder)
{
    TempHome home;
    EXPECT_EQ (appFolders::settingsFile(), settingsFolder (home).getChildFile ("settings_lite.json"));
    EXPECT_EQ (appFolders::viewerData(), settingsFolder (home));
}

TEST (SettingsStore, FirstRunCreatesTheFolderAndKeepsDefaults)
{
    TempHome home;
    ViewerSettings s;
    store().load (s);
    expectDefaults (s);
    EXPECT_TRUE (settingsFolder (home).isDirectory());
    // Loading prepares the folder but writes no file. The settings file first appears with a save.
    EXPECT_FALSE (settingsFolder (home).getChildFile ("settings_lite.json").exists());
}

TEST (SettingsStore, LoadCases)
{
    // The change is applied to a copy of the starting values, so an empty function means that load
    // must leave the settings as they were.
    struct Case
    {
        const char* name;
        std::string bytes; // "<none>": no file; "<dir>": a folder in its place
        std::function<void (ViewerSettings&)> expectedChange;
    };

    // Ports keep their low 16 bits: 70000 - 65536 = 4464, -1 becomes 65535, and -1.5 is first cut
    // to -1. In the malformed cases even a valid port standing before the bad part must not be
    // taken over, so the text is judged as a whole before values are applied. Some literals are
    // split in two because a C++ hex escape takes in every hex digit that follows: without the
    // split, the digits after \xbf would become part of the escape.
    const std::vector<Case> cases {
        { "no file", "<none>", [] (ViewerSettings&) {} },
        { "a folder in its place", "<dir>", [] (ViewerSettings&) {} },
        { "an array", "[1, 2, 3]", [] (ViewerSettings&) {} },
        { "empty", "", [] (ViewerSettings&) {} },
        { "not JSON", "port = 7001", [] (ViewerSettings&) {} },
        { "only the port", R"({"port": 7001})", [] (ViewerSettings& s) { s.port = 7001; } },
        { "port 70000 keeps the low 16 bits", R"({"port": 70000})", [] (ViewerSettings& s) { s.port = 4464; } },
        { "port -1", R"({"port": -1})", [] (ViewerSettings& s) { s.port = 65535; } },
        { "port as a string", R"({"port": "7001"})", [] (ViewerSettings& s) { s.port = 7001; } },
        { "port as a double", R"({"port": 7001.9})", [] (ViewerSettings& s) { s.port = 7001; } },
        { "port as a negative double", R"({"port": -1.5})", [] (ViewerSettings& s) { s.port = 65535; } },
        { "port far out of range", R"({"port": 1e300})", [] (ViewerSettings& s) { s.port = 0; } },
        { "port 2^32 + 7001 as a 64-bit integer", R"({"port": 4294974297})", [] (ViewerSettings& s) { s.port = 7001; } },
        // numbers the JSON parser would overflow on: the whole file counts as malformed
        { "an integer of 19 digits", R"({"port": 7001, "fps": 4444444444444444444})", [] (ViewerSettings&) {} },
        { "an exponent of 10 digits", R"({"port": 7001, "mtGain": 1e2147483648})", [] (ViewerSettings&) {} },
        { "a minus before a string of digits", R"({"port": 7001, "fps": -"1272222222222222222222"})", [] (ViewerSettings&) {} },
        // after a minus and blanks the parser takes any one character as the first digit
        { "a minus, a blank and a letter before 13 digits", "{\"port\": 7001, \"x\": - \xc3\xbf"
                                                            "1234567890123}",
          [] (ViewerSettings&) {} },
        { "a minus, a blank and a letter before 12 digits", "{\"port\": 7001, \"x\": - \xc3\xbf"
                                                            "123456789012}",
          [] (ViewerSettings& s) { s.port = 7001; } },
        // the bytes must be UTF-8 without NUL: beyond a NUL the parser reads on, and a
        // stray byte can decode as a digit (0xb7 reads as '7')
        { "a NUL after a minus, then bytes that read as digits",
          std::string ("{\"port\": 7001, \"x\": -") + std::string (1, '\0') + std::string (40, '\xb7') + "}", [] (ViewerSettings&) {} },
        { "a NUL after the object", std::string ("{\"port\": 7001}") + std::string (1, '\0') + "x", [] (ViewerSettings&) {} },
        { "a lone continuation byte", "{\"port\": 7001, \"ipAddress\": \"\xb7\"}", [] (ViewerSettings&) {} },
        { "an overlong '/'", "{\"port\": 7001, \"ipAddress\": \"\xc0\xaf\"}", [] (ViewerSettings&) {} },
        { "a surrogate", "{\"port\": 7001, \"ipAddress\": \"\xed\xa0\x80\"}", [] (ViewerSettings&) {} },
        { "a sequence cut at the end", "{\"port\": 7001}\xe2\x82", [] (ViewerSettings&) {} },
        { "a byte-order mark", "\xef\xbb\xbf{\"port\": 7001}", [] (ViewerSettings& s) { s.port = 7001; } },
        { "text beyond ASCII", "{\"port\": 7001, \"midiDevice\": \"Stra\xc3\x9f"
                               "e \xe6\x9d\xb1 \xf0\x9f\x8e\x9b\"}",
          [] (ViewerSettings& s) { s.port = 7001; s.midiDevice = juce::String::fromUTF8 ("Stra\xc3\x9f" "e \xe6\x9d\xb1 \xf0\x9f\x8e\x9b"); } },
        { "18 digits, fractions of 18 and exponents of 9 are fine",
          R"({"port": 444444444444444444, "mtGain": 0.123456789012345678, "ipAddress": "e123456789"})",
          [] (ViewerSettings& s) { s.port = (uint16_t) (444444444444444444ll & 0xffff); s.mtGain = 0.123456789012345678; s.ipAddress = "e123456789"; } },
        { "listenMulticast 1", R"({"listenMulticast": 1})", [] (ViewerSettings& s) { s.listenMulticast = true; } },
        { "click offset and prediction", R"({"clickOffsetMs": -37.5, "predictBeats": true})",
          [] (ViewerSettings& s) { s.set (clicksSettings::offsetMs, -37.5); s.set (clicksSettings::predict, true); } },
        { "a click offset beyond the range is held at its end", R"({"clickOffsetMs": 900, "predictBeats": 0})",
          [] (ViewerSettings& s) { s.set (clicksSettings::offsetMs, 250.0); } },
        { "Link on", R"({"linkEnabled": true})", [] (ViewerSettings& s) { s.set (linkSettings::enabled, true); } },
        { "Link on, as a number", R"({"linkEnabled": 1, "port": 7001})", [] (ViewerSettings& s) { s.port = 7001; s.set (linkSettings::enabled, true); } },
        { "a click offset far below the range", R"({"clickOffsetMs": -1e300})", [] (ViewerSettings& s) { s.set (clicksSettings::offsetMs, -250.0); } },
        { "a click offset that is no number reads as 0", R"({"clickOffsetMs": "late"})", [] (ViewerSettings& s) { s.set (clicksSettings::offsetMs, 0.0); } },
        { "ipAddress 5", R"({"ipAddress": 5})", [] (ViewerSettings& s) { s.ipAddress = "5"; } },
        { "every key",
          R"({"ipAddress": "127.0.0.1", "listenMulticast": true, "port": 3651, "mtGain": 0.5,
              "audioDevice": "<DEVICESETUP/>", "midiDevice": "midi-1", "fps": 60.0, "other": 1})",
          [] (ViewerSettings& s) {
              // The keys "fps" and "other" in this file have no expected change, yet they must not
              // stop the other keys from loading.
              s.ipAddress = "127.0.0.1";
              s.listenMulticast = true;
              s.port = 3651;
              s.mtGain = 0.5;
              s.audioDevice = "<DEVICESETUP/>";
              s.midiDevice = "midi-1";
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new home for each case keeps a file or folder made by one case from being seen by the
        // next.
        TempHome home;

        // A folder with the settings file's name exists but cannot be read as a file. Load has to
        // treat it like a missing file and keep the values it was given.
        if (c.bytes == "<dir>")
            settingsFolder (home).getChildFile ("settings_lite.json").createDirectory();
        else if (c.bytes != "<none>")
            writeSettingsBytes (home, c.bytes);
        else
            settingsFolder (home).createDirectory();

        // Start from values that differ from the defaults, so "unchanged" is visible.
        ViewerSettings loaded;
        loaded.ipAddress = "10.0.0.1";
        loaded.mtGain = 0.25;
        loaded.set (clicksSettings::offsetMs, 12.0);
        auto expected = loaded;
        c.expectedChange (expected);

        store().load (loaded);
        EXPECT_EQ (loaded.ipAddress, expected.ipAddress);
        EXPECT_EQ (loaded.listenMulticast, expected.listenMulticast);
        EXPECT_EQ (loaded.port, expected.port);
        EXPECT_EQ (loaded.mtGain, expected.mtGain);
        EXPECT_EQ (loaded.audioDevice, expected.audioDevice);
        EXPECT_EQ (loaded.midiDevice, expected.midiDevice);
        // These settings are reached through their table rows with number() and flag() instead of
        // through members, as the fields above are.
        EXPECT_EQ (loaded.number (clicksSettings::offsetMs), expected.number (clicksSettings::offsetMs));
        EXPECT_EQ (loaded.flag (clicksSettings::predict), expected.flag (clicksSettings::predict));
        EXPECT_EQ (loaded.flag (linkSettings::enabled), expected.flag (linkSettings::enabled));
    }
}

// Every key of the table: a value of its own loads, is saved as it was loaded, and a value
// outside its range becomes what the key's row says. Adding a key without a line here fails.
TEST (SettingsStore, EveryKeyOfTheTableLoadsSavesAndHoldsItsRange)
{
    // One row of the settings table with two stored values, one within its range and one outside.
    // The stored texts are pasted into the file as they are, so string values bring their own JSON
    // quotes.
    struct Case
    {
        const char* key;
        const char* stored;     // a JSON value that is not the default
        juce::var loaded;       // what the field holds then, as the file writes it
        const char* outOfRange; // "" when the key has no range
        // The result depends on the key. Most numbers are held at the nearest end of the range, as
        // -900 is for the click offset, which becomes -250. The port instead keeps its low 16
        // bits, so 70000 gives 4464.
        juce::var held;
    };

    // Keep these in the order of the table, because the two key lists are compared as ordered
    // lists below.
    const Case cases[] = {
        { "ipAddress", R"("192.168.1.20")", "192.168.1.20", "", {} },
        { "listenMulticast", "true", true, "", {} },
        { "port", "3651", 3651, "70000", 4464 },
        { "mtGain", "0.5", 0.5, "", {} },
        { "audioDevice", R"("<DEVICESETUP/>")", "<DEVICESETUP/>", "", {} },
        { "midiDevice", R"("midi-1")", "midi-1", "", {} },
        { "clickOffsetMs", "-37.5", -37.5, "-900", -250.0 },
        { "predictBeats", "true", true, "", {} },
        { "linkEnabled", "true", true, "", {} },
        { "midiClock", "true", true, "", {} },
        { "midiBeatNotes", "true", true, "", {} },
        { "midiChannel", "3", 3, "0", 1 },
        { "midiDownbeatNote", "48", 48, "128", 127 },
        { "midiBeatNote", "50", 50, "-5", 0 },
        { "midiOffsetMs", "12.5", 12.5, "300", 250.0 },
        { "oscTargets", R"("127.0.0.1:7000, 127.0.0.1:7001")", "127.0.0.1:7000, 127.0.0.1:7001", "", {} },
        { "oscOffsetMs", "-20", -20.0, "-251", -250.0 },
        { "overlayEnabled", "true", true, "", {} },
        { "overlayAddress", R"("0.0.0.0")", "0.0.0.0", "", {} },
        { "overlayPort", "18000", 18000, "80", 1024 },
        { "historyMinSeconds", "12", 12, "601", 600 },
    };

    juce::StringArray tested, inTable;
    for (const auto& c : cases)
        tested.add (c.key);
    // The keys are collected from the live table, so a row that is added, removed or moved there
    // makes the comparison fail.
    for (const auto* row : allSettingRows())
        inTable.add (row->key);
    EXPECT_EQ (tested, inTable) << "a row of the table without a case here, or the other way round";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const auto* row = settingsTable::find (allSettingRows(), c.key);
        // Stops the test when the key is unknown, as the row pointer is dereferenced from here on.
        ASSERT_NE (row, nullptr);
        // Guards the case itself. If the stored value equalled the default, the load check below
        // would pass even when the key was ignored.
        EXPECT_NE (settingsTable::toStored (*row, ViewerSettings()), c.loaded) << "the case's value is the default";

        TempHome home;
        // The manager is never initialised, so it has no current device and save leaves the device
        // keys out.
        juce::AudioDeviceManager noDevice;
        writeSettingsFile (home, juce::String ("{\"") + c.key + "\": " + c.stored + "}");
        ViewerSettings loaded;
        store().load (loaded);
        // Reading the field back through toStored puts it in the form the file uses, so one
        // comparison serves texts, flags and numbers alike.
        EXPECT_EQ (settingsTable::toStored (*row, loaded), c.loaded);

        // Rows that are not always written depend on an open device, and there is none here.
        // Saving them would leave no key to compare, so these rows are checked for loading alone.
        if (row->written == settingsTable::Written::always)
        {
            ASSERT_TRUE (store().save (loaded, noDevice));
            EXPECT_EQ (readSettingsFile (home)[c.key], c.loaded);
            // Loads into a new object, since the earlier one already holds the value and would
            // hide a key that failed to load.
            ViewerSettings again;
            store().load (again);
            EXPECT_EQ (settingsTable::toStored (*row, again), c.loaded);
        }

        // An empty string has the terminating zero as its first character, which marks a key
        // without a range to test.
        if (*c.outOfRange != 0)
        {
            writeSettingsFile (home, juce::String ("{\"") + c.key + "\": " + c.outOfRange + "}");
            // Another new object, so that the value can come from the overwritten file and not
            // from the load above.
            ViewerSettings held;
            store().load (held);
            EXPECT_EQ (settingsTable::toStored (*row, held), c.held);
        }
    }
}

TEST (SettingsStore, SaveThenLoadRoundTrips)
{
    TempHome home;
    juce::AudioDeviceManager noDevice;

    ViewerSettings saved;
    saved.ipAddress = "127.0.0.1";
    saved.listenMulticast = true;
    saved.port = 4000;
    saved.mtGain = 0.75;
    saved.set (clicksSettings::offsetMs, -40.25);
    saved.set (clicksSettings::predict, true);
    saved.set (linkSettings::enabled, true);
    // These two texts exist to be ignored. Save asks the device manager for the device entries,
    // and with no device open neither text may reach the file.
    saved.audioDevice = "kept in memory only";
    saved.midiDevice = "kept in memory only";

    // A separate object takes this load, so that the edited values in saved cannot be changed by
    // it.
    ViewerSettings first;
    store().load (first); // creates the folder, as on a first run
    ASSERT_TRUE (store().save (saved, noDevice));

    ViewerSettings loaded;
    store().load (loaded);
    EXPECT_EQ (loaded.ipAddress, "127.0.0.1");
    EXPECT_TRUE (loaded.listenMulticast);
    EXPECT_EQ (loaded.port, 4000);
    EXPECT_EQ (loaded.mtGain, 0.75);
    EXPECT_EQ (loaded.number (clicksSettings::offsetMs), -40.25);
    EXPECT_TRUE (loaded.flag (clicksSettings::predict));
    EXPECT_TRUE (loaded.flag (linkSettings::enabled));

    // With no device open, the device keys are not written.
    EXPECT_EQ (keysOf (readSettingsFile (home)), juce::StringArray ({ "ipAddress", "listenMulticast", "port", "mtGain", "clickOffsetMs", "predictBeats", "linkEnabled",
                                   "midiClock", "midiBeatNotes", "midiChannel", "midiDownbeatNote", "midiBeatNote", "midiOffsetMs", "oscTargets", "oscOffsetMs",
                                   "overlayEnabled", "overlayAddress", "overlayPort", "historyMinSeconds" }));
    // The key is absent from the file, so loaded keeps its default here. Had save copied the text
    // from the settings object, it would turn up at this point.
    EXPECT_EQ (loaded.audioDevice, "");

    // The text is multi-line JSON.
    const auto text = appFolders::settingsFile().loadFileAsString();
    EXPECT_TRUE (text.containsChar ('\n'));
    EXPECT_EQ (readSettingsFile (home)["port"], juce::var (4000));
    // Needed next to the equality check, because juce::var values of different number types can
    // compare equal. The port has to be written as an integer and not as 4000.0.
    EXPECT_TRUE (readSettingsFile (home)["port"].isInt());
}

TEST (SettingsStore, SaveWithTheFolderMissingWritesTheEditedValues)
{
    TempHome home;
    juce::AudioDeviceManager noDevice;
    // Makes sure of the starting point: creating a TempHome does not create the settings folder.
    // No load comes before the save here, so save has to create the folder itself.
    ASSERT_FALSE (settingsFolder (home).exists());

    ViewerSettings s;
    s.ipAddress = "192.168.1.20";
    s.port = 3651;
    ASSERT_TRUE (store().save (s, noDevice));

    ViewerSettings loaded;
    // Read into a default object, so the address and port below can only have come from the saved
    // file.
    store().load (loaded);
    EXPECT_EQ (loaded.ipAddress, "192.168.1.20");
    EXPECT_EQ (loaded.port, 3651);
}

TEST (SettingsStore, SaveReplacesTheFileAtomically)
{
    TempHome home;
    juce::AudioDeviceManager noDevice;
    ViewerSettings s;
    s.port = 1111;
    // This first save creates the folder and the file, so the next one has something to replace.
    ASSERT_TRUE (store().save (s, noDevice));

    // A longer file replaced by a shorter one leaves nothing of the old text behind.
    writeSettingsFile (home, juce::String::repeatedString (" ", 4000) + R"({"port": 2222})");
    s.port = 3333;
    ASSERT_TRUE (store().save (s, noDevice));
    // The padded file was over 4000 characters long, with its object at the end. Reading 3333
    // shows that the new text took its place and did not merely overwrite the beginning.
    EXPECT_EQ (readSettingsFile (home)["port"], juce::var (3333));

    // No temporary file is left in the folder.
    EXPECT_EQ (settingsFolder (home).findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false).size(), 1);
    // Counts hidden files too, unlike the check above, so a temporary file whose name starts with
    // a dot is also found.
    EXPECT_EQ (settingsFolder (home).findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);

    // When the file cannot be replaced (a folder stands in its place), save fails and
    // what was there stays.
    const auto file = settingsFolder (home).getChildFile ("settings_lite.json");
    // The file has to go first, because create() then makes the missing parent and so turns
    // settings_lite.json into a folder. With a file inside it, the folder can be neither replaced
    // by a rename nor removed as an empty one.
    file.deleteFile();
    file.getChildFile ("inside").create();
    EXPECT_FALSE (store().save (s, noDevice));
    EXPECT_TRUE (file.getChildFile ("inside").existsAsFile());
    // The search does not descend, so the one entry is the blocking folder. A temporary file left
    // over from the failed save would make it two.
    EXPECT_EQ (settingsFolder (home).findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
}

TEST (SettingsStore, SaveWithAnOpenDeviceWritesTheDeviceKeys)
{
    TempHome home;
    juce::AudioDeviceManager manager;
    // The fake type is added before initialise, because the manager creates the platform's own
    // device types just when its list is empty. This keeps the test independent of the sound
    // hardware of the machine.
    manager.addAudioDeviceType (std::make_unique<FakeAudioDeviceType>());
    // Asks for no inputs and two outputs, with no saved state and with fallback to the default
    // device. An empty string means success.
    ASSERT_EQ (manager.initialise (0, 2, nullptr, true), "");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

    ViewerSettings s;
    // The settings object is left at its defaults, so the device entries that appear in the file
    // come from the manager.
    ASSERT_TRUE (store().save (s, manager));

    // On its defaults the manager has no state to give: "midiDevice" alone is added.
    EXPECT_EQ (keysOf (readSettingsFile (home)),
               juce::StringArray ({ "ipAddress", "listenMulticast", "port", "mtGain", "midiDevice", "clickOffsetMs", "predictBeats",
                                   "linkEnabled", "midiClock", "midiBeatNotes", "midiChannel", "midiDownbeatNote", "midiBeatNote", "midiOffsetMs", "oscTargets", "oscOffsetMs",
                                   "overlayEnabled", "overlayAddress", "overlayPort", "historyMinSeconds" }));

    // Once a device is chosen, its state is saved as XML text and loads back.
    auto setup = manager.getAudioDeviceSetup();
    // Picks a size that differs from the current one, because the manager does nothing when the
    // setup it is given is unchanged. If 256 is in use it takes 512, otherwise 256.
    setup.bufferSize = setup.bufferSize == 256 ? 512 : 256;
    // The second argument marks the setup as chosen by the user. The manager gives out a state to
    // save after such a choice, but not while it runs on its defaults.
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");
    ASSERT_TRUE (store().save (s, manager));

    const auto json = readSettingsFile (home);
    // "audioDevice" now appears as well, in its table position between "mtGain" and "midiDevice"
    // and not at the end of the file.
    EXPECT_EQ (keysOf (json),
               juce::StringArray ({ "ipAddress", "listenMulticast", "port", "mtGain", "audioDevice", "midiDevice", "clickOffsetMs",
                                   "predictBeats", "linkEnabled", "midiClock", "midiBeatNotes", "midiChannel", "midiDownbeatNote", "midiBeatNote", "midiOffsetMs", "oscTargets", "oscOffsetMs",
                                   "overlayEnabled", "overlayAddress", "overlayPort", "historyMinSeconds" }));

    ViewerSettings loaded;
    store().load (loaded);
    // The XML text has passed through JSON by now, so its quotes were escaped and restored on the
    // way. parseXML gives a null pointer for text it cannot read, hence the check before xml is
    // used.
    const auto xml = juce::parseXML (loaded.audioDevice);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("DEVICESETUP"));
    EXPECT_EQ (xml->getStringAttribute ("audioOutputDeviceName"), "Fake Output");
}
