/*
 * Turns the viewer's settings into the overlay's own and its problem text into a status line, both
 * on the message thread.
 */
#include "OverlayModule.h"

#include "OverlaySettings.h"
#include "feed/BeatTracker.h"
#include "platform/AppFolders.h"
#include "platform/ThreadContract.h"

std::unique_ptr<OutputModule> OverlayModule::make (const OutputContext& context)
{
    // The pointer shares ownership of `context.beats` but points at the feed inside it, so the
    // feed lives as long as the overlay holds it.
    return std::make_unique<OverlayModule> (std::shared_ptr<const DeckFeed> (context.beats, &context.beats->deckFeed()),
                                            Overlay::Files { appFolders::setListFolder(), appFolders::nowPlayingFile() });
}

void OverlayModule::applySettings (const ViewerSettings& settings)
{
    TVL_ASSERT_MESSAGE_THREAD
    Overlay::Settings shown;
    shown.enabled = settings.flag (overlaySettings::enabled);
    // an address the server cannot use is kept as typed: the status line says why it fails
    shown.address = settings.text (overlaySettings::address).toStdString();
    shown.port = settings.whole (overlaySettings::port);
    shown.historyMinSeconds = settings.whole (setListSettings::minSeconds);
    overlay->apply (shown);
}

OutputStatus OverlayModule::status() const
{
    TVL_ASSERT_MESSAGE_THREAD
    OutputStatus s;
    s.line = overlay->problem();

    // Off and serving both give an empty line, so the level then stays at its default.
    if (s.line.isNotEmpty())
        s.level = StatusLevel::failed;

    return s;
}
