/*
 * Checks which saved audio device states parseDeviceState() turns into an XML tree and which it
 * refuses with a null pointer. One test writes states with JUCE's own XML writer and expects them
 * back unchanged; the other runs a table of hand-written texts. The two helpers build texts whose
 * number of elements is known, so that the element limit can be met exactly and passed by one.
 */
#include "settings/DeviceState.h"

#include <gtest/gtest.h>

namespace
{
// Each level is one element, so the depth is also the element count that the limit applies to:
// nested (2) holds two elements, one inside the other.
juce::String nested (int depth)
{
    return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
}

juce::String savedState (int midiInputs)
{
    // the shape AudioDeviceManager::createStateXml gives, written as the settings save writes it
    juce::XmlElement state ("DEVICESETUP");
    state.setAttribute ("deviceType", "ALSA");
    state.setAttribute ("audioOutputDeviceName", "pulse <default> & \"more\"");
    state.setAttribute ("audioDeviceRate", 48000.0);

    // The name looks like it holds a processing instruction, but the writer escapes it within the
    // attribute, so it must not be refused as one.
    for (int i = 0; i < midiInputs; ++i)
        state.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "In " + juce::String (i) + " <?x?>");

    return state.toString();
}
} // namespace

TEST (DeviceState, StatesJuceWritesAreRead)
{
    // The root counts too: maxDeviceStateElements - 1 inputs and the root make exactly the limit.
    for (const int inputs : { 0, 3, maxDeviceStateElements - 1 })
    {
        SCOPED_TRACE (inputs);
        const auto xml = parseDeviceState (savedState (inputs));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "DEVICESETUP");
        EXPECT_EQ (xml->getStringAttribute ("audioOutputDeviceName"), "pulse <default> & \"more\"");
        EXPECT_EQ (xml->getNumChildElements(), inputs);
    }
}

TEST (DeviceState, Cases)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool read;
    };

    // References pass when they are complete, end in a semicolon and give a known entity or a
    // character number; 1114111 is 0x10FFFF, the last Unicode code point. The doctypes here are
    // all refused, even the one that declares nothing.
    const Case cases[] = {
        { "empty", "", false },
        { "no XML", "default", false },
        { "JSON", "{}", false },
        { "one element", "<DEVICESETUP deviceType=\"ALSA\"/>", true },
        { "declaration, blanks and comments", "  <?xml version=\"1.0\"?>\n<!-- c --><A> <!-- d --> t </A>", true },
        { "unterminated declaration", "<?xml version=\"1.0\"", false },
        // the reader rolls back over the instruction to read the text and never moves on
        { "instruction then text inside an element", "<A><?p?>x</A>", false },
        { "instruction then element inside an element", "<A><?p?><B/></A>", false },
        { "instruction before the element", "<?xml?><?p?><A/>", false },
        { "fuzzer's find",
          "<?xding=\"UTF-8\"?>\n<DEVICESETUP dericeType=\"ALSA\" an=\"1.0\" dncoding=\"UTF-8\">\fn<?EV"
          "\x12\x12\x12\x12\x12\x12\x12\x12\x12\x12\x12pe2\"ALSA\" audioOut?>\"/>",
          false },
        { "doctype with an entity that is markup",
          "<!DOCTYPE A [<!ENTITY e \"<B>x</B>\">]><A>&e;</A>", false },
        { "lower-case doctype", "<!doctype A><A/>", false },
        { "doctype with a system identifier", "<!DOCTYPE A SYSTEM \"/etc/passwd\"><A>&e;</A>", false },
        { "escaped markup in text", "<A>&lt;?p?&gt; &amp;</A>", true },
        { "character references", "<A b=\"&#x41;&#66;&#10;\">&#X43;&#1114111;&#x10FFFF;&QUOT;&apos;</A>", true },
        // the reader parses an unknown entity's name as markup, and steps over the end of
        // the text after an unfinished character number
        { "an unknown entity holding markup", "<A>&<B>&#x41;</B>;</A>", false },
        { "an unknown entity", "<A>&nbsp;</A>", false },
        { "a bare ampersand", "<A>a & b</A>", false },
        { "a hex reference at the end of text", "<A>&#x", false },
        { "a hex reference with digits at the end of text", "<A>&#x4", false },
        { "a hex reference at the end of an attribute", "<A b=\"&#X", false },
        { "a decimal reference without ';'", "<A>&#65 </A>", false },
        { "empty references", "<A>&#x;&#;</A>", false },
        { "references beyond seven digits", "<A>&#12345678;&#x1234567;</A>", false },
        { "nesting at the limit", nested (maxDeviceStateElements), true },
        { "nesting beyond the limit", nested (maxDeviceStateElements + 1), false },
        { "nesting far beyond the limit", nested (200000), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only acceptance is compared; the tree itself is checked in the test above.
        EXPECT_EQ (parseDeviceState (c.text) != nullptr, c.read);
    }
}
