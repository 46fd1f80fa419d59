/*
 * Connects the Link bridge to the application's settings and status display, passing the switch in
 * and turning the peer count into text.
 */
#include "LinkModule.h"

#include "LinkSettings.h"
#include "platform/ThreadContract.h"

std::unique_ptr<OutputModule> LinkModule::make (const OutputContext& context)
{
    return std::make_unique<LinkModule> (context.beats);
}

void LinkModule::applySettings (const ViewerSettings& settings)
{
    TVL_ASSERT_MESSAGE_THREAD
    bridge.setEnabled (settings.flag (linkSettings::enabled));
}

OutputStatus LinkModule::status() const
{
    TVL_ASSERT_MESSAGE_THREAD
    OutputStatus s;
    s.indicator = indicatorFor (bridge.peers());
    return s;
}

juce::String LinkModule::indicatorFor (int peers)
{
    if (peers < 0)
        return {};

    // Wrapped as UTF-8 because juce::String expects plain char literals to be ASCII.
    const auto dot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

    if (peers == 0)
        return "Link" + dot + "no peers";

    return "Link" + dot + juce::String (peers) + (peers == 1 ? " peer" : " peers");
}
