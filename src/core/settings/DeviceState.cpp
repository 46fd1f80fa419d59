#include "DeviceState.h"

#include <cstring>

namespace
{
/** One of the references JUCE writes, at `p` just after its '&': a predefined entity, or a
    character number that ends in ';'. The reader re-parses any other entity name as markup,
    and steps over whatever ends a character number, even the end of the text. */
bool isPlainReference (juce::CharPointer_UTF8 p)
{
    for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0)
            return true;

    if (*p != '#')
        return false;

    ++p;
    const bool hex = *p == 'x' || *p == 'X';

    if (hex)
        ++p;

    int digits = 0;

    while (hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'))
    {
        ++digits;
        ++p;
    }

    return *p == ';' && digits >= 1 && digits <= (hex ? 6 : 7);
}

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

        if (*p == '&' && ! isPlainReference (p + 1))
            return false;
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
