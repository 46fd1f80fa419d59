#pragma once

#include "Overlay.h"
#include "outputs/OutputModule.h"

/** The now-playing overlay and the set list as an output: the server's address and port,
    the set list's minimum, and the server's problem on the status line. */
class OverlayModule : public OutputModule
{
public:
    OverlayModule (std::shared_ptr<const DeckFeed> deckFeed, Overlay::Files files)
        : overlay (std::make_unique<Overlay> (std::move (deckFeed), std::move (files)))
    {
    }

    static std::unique_ptr<OutputModule> make (const OutputContext& context);

    void applySettings (const ViewerSettings& settings) override;
    OutputStatus status() const override;

private:
    std::unique_ptr<Overlay> overlay;
};
