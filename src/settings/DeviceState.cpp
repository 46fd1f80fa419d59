#include "DeviceState.h"

namespace
{
bool readerCanBeTrustedWith (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return false;

    auto rest = text.trimStart();

    if (rest.startsWith ("<?"))
    {
        const auto end = rest.indexOf (2, "?>");

        if (end < 0)
            return true; // the reader refuses an unterminated declaration by itself

        rest = rest.substring (end + 2);
    }

    if (rest.contains ("<?"))
        return false;

    int elements = 0;

    for (auto p = rest.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == '<' && p[1] != '/' && p[1] != '!' && ++elements > maxDeviceStateElements)
            return false;

        // the reader steps over the character that ends a hex reference, even the end of the text
        if (*p == '&' && p[1] == '#' && (p[2] == 'x' || p[2] == 'X'))
        {
            auto digits = p + 3;

            while (juce::CharacterFunctions::getHexDigitValue (*digits) >= 0)
                ++digits;

            if (digits.isEmpty())
                return false;
        }
    }

    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseDeviceState (const juce::String& text)
{
    if (! readerCanBeTrustedWith (text))
        return nullptr;

    return juce::parseXML (text);
}
