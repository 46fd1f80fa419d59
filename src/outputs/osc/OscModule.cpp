/*
 * Connects the OSC sender to the viewer's settings and status line, both on the message thread;
 * the targets' text goes on unparsed, and the skipped entries are read back at each status call.
 */
#include "OscModule.h"

#include "OscSettings.h"
#include "feed/BeatTracker.h"
#include "platform/ThreadContract.h"

std::unique_ptr<OutputModule> OscModule::make (const OutputContext& context)
{
    // Shares ownership of context.beats while pointing at the feed inside it, so the feed lives as
    // long as the module's pointer.
    return std::make_unique<OscModule> (std::shared_ptr<const DeckFeed> (context.beats, &context.beats->deckFeed()));
}

void OscModule::applySettings (const ViewerSettings& settings)
{
    TVL_ASSERT_MESSAGE_THREAD
    osc.apply (settings.text (oscSettings::targets).trim().toStdString(), settings.number (oscSettings::offsetMs));
}

OutputStatus OscModule::status() const
{
    TVL_ASSERT_MESSAGE_THREAD
    OutputStatus s;
    juce::StringArray skipped;

    for (const auto& entry : osc.skipped())
        skipped.add (juce::String::fromUTF8 (entry.c_str()));

    // the entries that send nothing ("entry (why)"), in amber: the rest still goes out
    if (! skipped.isEmpty())
    {
        s.line = "OSC skips " + skipped.joinIntoString (", ");
        s.level = StatusLevel::waiting;
    }

    return s;
}
