#pragma once

#include "LinkBridge.h"
#include "outputs/OutputModule.h"

/** Ableton Link as an output: the bridge on or off, and the peers in the top strip. */
class LinkModule : public OutputModule
{
public:
    explicit LinkModule (std::shared_ptr<const BeatTracker> beats) : bridge (std::move (beats)) {}

    static std::unique_ptr<OutputModule> make (const OutputContext& context);

    void applySettings (const ViewerSettings& settings) override;
    OutputStatus status() const override;

    /** "Link · no peers", "Link · 1 peer", "Link · 3 peers"; empty while Link is off
        (`peers` below 0). */
    static juce::String indicatorFor (int peers);

private:
    LinkBridge bridge;
};
