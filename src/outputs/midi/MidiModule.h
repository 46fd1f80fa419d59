#pragma once

#include "DeviceMidiOutput.h"
#include "JackMidiOutput.h"
#include "outputs/OutputModule.h"

#include <juce_events/juce_events.h>

/** MIDI clock and beat notes as an output: the JACK port, and the MIDI device chosen in the
    Settings window's device selector, which it follows as the choice changes. */
class MidiModule : public OutputModule, private juce::ChangeListener
{
public:
    MidiModule (std::shared_ptr<DeckFeed> deckFeed, juce::AudioDeviceManager& devices);
    ~MidiModule() override;

    static std::unique_ptr<OutputModule> make (const OutputContext& context);

    void applySettings (const ViewerSettings& settings) override;
    OutputStatus status() const override;

    /** What became of the JACK port. */
    juce::String jackStatusText() const;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { followDevice(); }

    /** Opens the MIDI device chosen in the device selector, or lets it go while MIDI output
        is off. */
    void followDevice();

    juce::AudioDeviceManager& deviceManager;
    std::shared_ptr<MidiFeed> feed;
    JackMidiOutput jack { feed };
    DeviceMidiOutput device { feed };
    juce::String deviceOpen; // the identifier of the device `device` sends to
    bool on = false;
};
