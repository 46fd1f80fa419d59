/*
 * Copies the saved click settings into the audio engine, whose callback reads offset and
 * prediction afresh each block.
 */
#include "ClicksModule.h"

#include "AudioEngine.h"
#include "ClicksSettings.h"
#include "platform/ThreadContract.h"

std::unique_ptr<OutputModule> ClicksModule::make (const OutputContext& context)
{
    // Keeps only a reference: the engine must outlive the module.
    return std::make_unique<ClicksModule> (context.audio);
}

void ClicksModule::applySettings (const ViewerSettings& settings)
{
    TVL_ASSERT_MESSAGE_THREAD
    engine.setGain ((float) settings.mtGain);
    engine.setClickOffsetMs (settings.number (clicksSettings::offsetMs));
    // While this is off, a negative offset such as -20 ms acts as 0.
    engine.setPredictBeats (settings.flag (clicksSettings::predict));
}
