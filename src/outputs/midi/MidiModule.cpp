/*
 * Joins the settings and the device selector to two senders that read one shared MidiFeed. Saved
 * settings are published to the feed, then switch the JACK port and the device; a change in the
 * selector only reopens the device. Settings and status belong to the message thread.
 */
#include "MidiModule.h"

#include "MidiSettings.h"
#include "feed/BeatTracker.h"
#include "platform/ThreadContract.h"

#include <juce_audio_devices/juce_audio_devices.h>

MidiModule::MidiModule (std::shared_ptr<DeckFeed> deckFeed, juce::AudioDeviceManager& devices)
    : deviceManager (devices), feed (std::make_shared<MidiFeed> (std::move (deckFeed)))
{
    // the device selector changes the MIDI output without a Save
    deviceManager.addChangeListener (this);
}

MidiModule::~MidiModule()
{
    deviceManager.removeChangeListener (this);
}

std::unique_ptr<OutputModule> MidiModule::make (const OutputContext& context)
{
    // The pointer refers to the deck feed but shares ownership of context.beats, which therefore
    // lives as long as the module's feed does.
    return std::make_unique<MidiModule> (std::shared_ptr<DeckFeed> (context.beats, &context.beats->deckFeed()), context.devices);
}

void MidiModule::applySettings (const ViewerSettings& settings)
{
    TVL_ASSERT_MESSAGE_THREAD
    MidiClockSettings midi;
    midi.clock = settings.flag (midiSettings::clock);
    midi.beatNotes = settings.flag (midiSettings::beatNotes);
    midi.channel = settings.whole (midiSettings::channel);
    midi.downbeatNote = settings.whole (midiSettings::downbeatNote);
    midi.beatNote = settings.whole (midiSettings::beatNote);
    midi.shiftSeconds = settings.number (midiSettings::offsetMs) / 1000.0;
    feed->setSettings (midi);
    // Must be set before followDevice(), which reads it to choose between the selected device and
    // none.
    on = midi.any();
    jack.setEnabled (on);
    followDevice();
}

OutputStatus MidiModule::status() const
{
    TVL_ASSERT_MESSAGE_THREAD
    OutputStatus s;
    s.detail = jackStatusText();

    if (jack.clockRunning() || device.clockRunning())
        s.indicator = "MIDI";

    return s;
}

juce::String MidiModule::jackStatusText() const
{
    switch (jack.server())
    {
        case JackMidiOutput::Server::connected:
            return juce::String ("JACK: port ") + JackMidiOutput::clientName + ":" + JackMidiOutput::portName;
        case JackMidiOutput::Server::notFound:
            return "JACK: no server found (looking every 2 s)";
        case JackMidiOutput::Server::off:
            break;
    }

    return "JACK: off (MIDI output off)";
}

void MidiModule::followDevice()
{
    const auto wanted = on ? deviceManager.getDefaultMidiOutputIdentifier() : juce::String();

    // The device manager also announces changes that leave the MIDI choice alone; the open device
    // then stays untouched.
    if (wanted == deviceOpen)
        return;

    deviceOpen = wanted;
    // Shared rather than unique because the lambda below goes into a std::function, which needs
    // copyable captures. The device closes when the last copy of that lambda goes.
    std::shared_ptr<juce::MidiOutput> output (wanted.isEmpty() ? nullptr : juce::MidiOutput::openDevice (wanted));

    if (output == nullptr)
    {
        device.setOutput ({});
        return;
    }

    device.setOutput ([output] (const uint8_t* bytes, int size) {
        // up to three bytes: the message keeps them inline, nothing is allocated
        output->sendMessageNow (juce::MidiMessage (bytes, size));
    });
}
