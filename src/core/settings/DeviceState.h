#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The most elements a device-state text may open. JUCE's XML reader descends once per
    nested element on the stack; a real device state has one element per enabled MIDI
    input at most. */
constexpr int maxDeviceStateElements = 1000;

/** The stored audio-device state (the settings file's "audioDevice" text) as XML, or null
    when the text is no XML, or is XML of a kind JUCE 7's reader cannot be trusted with:
    - a `<?...?>` after the leading declaration: the reader loops forever when one inside an
      element is followed by text;
    - a DOCTYPE: its entities are expanded into markup and parsed again;
    - an '&' that does not start a predefined entity or a character number ending in ';':
      the reader parses an unknown entity name as markup, and steps past the end of the
      text after an unfinished character number;
    - more than maxDeviceStateElements element tags.
    JUCE writes none of these, so no state it saved is refused. */
std::unique_ptr<juce::XmlElement> parseDeviceState (const juce::String& text);
