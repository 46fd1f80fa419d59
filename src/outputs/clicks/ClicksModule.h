#pragma once

#include "outputs/OutputModule.h"
#include "platform/ThreadContract.h"

/** The metronome as an output: hands the audio engine its gain, click offset and
    prediction. The engine's device callback plays the clicks. */
class ClicksModule : public OutputModule
{
public:
    explicit ClicksModule (AudioEngine& audio) : engine (audio) {}

    static std::unique_ptr<OutputModule> make (const OutputContext& context);

    void applySettings (const ViewerSettings& settings) override;
    OutputStatus status() const override
    {
        TVL_ASSERT_MESSAGE_THREAD
        return {};
    }

private:
    AudioEngine& engine;
};
