#pragma once

#include "OscOutput.h"
#include "outputs/OutputModule.h"

/** OSC as an output: the targets and the beat offset, and the entries it skips on the
    status line. */
class OscModule : public OutputModule
{
public:
    explicit OscModule (std::shared_ptr<const DeckFeed> deckFeed) : osc (std::move (deckFeed)) {}

    static std::unique_ptr<OutputModule> make (const OutputContext& context);

    void applySettings (const ViewerSettings& settings) override;
    OutputStatus status() const override;

private:
    OscOutput osc;
};
