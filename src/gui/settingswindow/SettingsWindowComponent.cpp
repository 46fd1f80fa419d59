#include "SettingsWindowComponent.h"

#include "AudioDeviceSelectorStyle.h"
#include "SettingsPage.h"

SettingsWindowComponent::SettingsWindowComponent (const ViewerSettings* settings, juce::AudioDeviceManager* manager,
                                                  std::function<juce::String()> jackStatusOf)
    : deviceManager (manager), jackStatus (std::move (jackStatusOf))
{
    ipLabel.setText ("Listen Network IP", juce::dontSendNotification);

    // IPv4 only, loopback first, each address once; the stored address is selected when
    // the machine has it
    juce::StringArray addresses { juce::IPAddress::local().toString() };

    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        addresses.addIfNotAlreadyThere (address.toString());

    int selected = 0;

    for (int i = 0; i < addresses.size(); ++i)
    {
        ipBox.addItem (addresses[i], i + 1);

        if (addresses[i] == settings->ipAddress)
            selected = i;
    }

    ipBox.setSelectedId (selected + 1, juce::dontSendNotification);
    ipBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff000000u));
    addAndMakeVisible (ipLabel);
    addAndMakeVisible (ipBox);

    showToggle (multicastToggle, "Multicast Client", settings->listenMulticast);

    showField (portLabel, "Port", portEditor, juce::String (settings->port));
    showField (gainLabel, "Metronome Gain", gainEditor, juce::String (settings->mtGain));
    showField (clickOffsetLabel, "Click Offset (ms, -250 to 250)", clickOffsetEditor, juce::String (settings->clickOffsetMs));

    showToggle (predictToggle, "Predict Beats", settings->predictBeats);
    showToggle (linkToggle, "Link", settings->linkEnabled);

    midiTitle.setText ("MIDI clock and beat notes (the MIDI output above, and JACK)", juce::dontSendNotification);
    addAndMakeVisible (midiTitle);
    showToggle (midiClockToggle, "MIDI Clock", settings->midiClock);
    showToggle (midiNotesToggle, "Beat Notes", settings->midiBeatNotes);
    showField (midiChannelLabel, "Channel", midiChannelEditor, juce::String (settings->midiChannel));
    showField (midiDownbeatLabel, "Beat 1", midiDownbeatEditor, juce::String (settings->midiDownbeatNote));
    showField (midiBeatLabel, "Beats 2-4", midiBeatEditor, juce::String (settings->midiBeatNote));
    showField (midiOffsetLabel, "MIDI Offset (ms, -250 to 250)", midiOffsetEditor, juce::String (settings->midiOffsetMs));
    addAndMakeVisible (jackStatusLabel);

    oscTitle.setText ("OSC (beats, tempo, tracks and play state over UDP)", juce::dontSendNotification);
    addAndMakeVisible (oscTitle);
    showField (oscTargetsLabel, "OSC Targets (host:port, up to 8, comma-separated)", oscTargetsEditor, settings->oscTargets);
    showField (oscOffsetLabel, "OSC Beat Offset (ms, -250 to 250)", oscOffsetEditor, juce::String (settings->oscOffsetMs));
    overlayTitle.setText ("Overlay: now playing for streams, and the set list", juce::dontSendNotification);
    addAndMakeVisible (overlayTitle);
    showToggle (overlayToggle, "Overlay Server", settings->overlayEnabled);
    showField (overlayAddressLabel, "Address", overlayAddressEditor, settings->overlayAddress);
    showField (overlayPortLabel, "Port", overlayPortEditor, juce::String (settings->overlayPort));
    showField (historyMinLabel, "Set list after (s played, 5-600)", historyMinEditor, juce::String (settings->historyMinSeconds));
    timerCallback();
    startTimer (1000);

    saveButton.setButtonText ("Save");
    saveButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff000000u));
    saveButton.onClick = [this] { save(); };
    addAndMakeVisible (saveButton);

    deviceSelector = std::make_unique<juce::AudioDeviceSelectorComponent> (*deviceManager, 0, 2, 0, 2, true, true, true, false);
    deviceSelector->setLookAndFeel (&AudioDeviceSelectorStyle::instance());
    addAndMakeVisible (*deviceSelector);

    versionLabel.setText (programVersion, juce::dontSendNotification);
    versionLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (versionLabel);
}

void SettingsWindowComponent::showField (juce::Label& label, const juce::String& caption, juce::TextEditor& editor, const juce::String& value)
{
    label.setText (caption, juce::dontSendNotification);
    editor.setText (value, false);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000u));
    addAndMakeVisible (label);
    addAndMakeVisible (editor);
}

void SettingsWindowComponent::showToggle (juce::ToggleButton& toggle, const juce::String& caption, bool on)
{
    toggle.setButtonText (caption);
    toggle.setToggleState (on, juce::dontSendNotification);
    addAndMakeVisible (toggle);
}

SettingsWindowComponent::~SettingsWindowComponent()
{
    deviceSelector->setLookAndFeel (nullptr);
}

void SettingsWindowComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void SettingsWindowComponent::resized()
{
    const auto l = settingsPageLayoutFor (getWidth(), getHeight());
    ipLabel.setBounds (l.ipLabel);
    ipBox.setBounds (l.ipBox);
    multicastToggle.setBounds (l.multicastToggle);
    portLabel.setBounds (l.portLabel);
    portEditor.setBounds (l.portEditor);
    gainLabel.setBounds (l.gainLabel);
    gainEditor.setBounds (l.gainEditor);
    saveButton.setBounds (l.saveButton);
    deviceSelector->setBounds (l.deviceSelector);
    versionLabel.setBounds (l.versionLabel);
    clickOffsetLabel.setBounds (l.clickOffsetLabel);
    clickOffsetEditor.setBounds (l.clickOffsetEditor);
    predictToggle.setBounds (l.predictToggle);
    linkToggle.setBounds (l.linkToggle);
    midiTitle.setBounds (l.midiTitle);
    midiClockToggle.setBounds (l.midiClockToggle);
    midiNotesToggle.setBounds (l.midiNotesToggle);
    midiChannelLabel.setBounds (l.midiChannelLabel);
    midiChannelEditor.setBounds (l.midiChannelEditor);
    midiDownbeatLabel.setBounds (l.midiDownbeatLabel);
    midiDownbeatEditor.setBounds (l.midiDownbeatEditor);
    midiBeatLabel.setBounds (l.midiBeatLabel);
    midiBeatEditor.setBounds (l.midiBeatEditor);
    midiOffsetLabel.setBounds (l.midiOffsetLabel);
    midiOffsetEditor.setBounds (l.midiOffsetEditor);
    jackStatusLabel.setBounds (l.jackStatusLabel);
    oscTitle.setBounds (l.oscTitle);
    oscTargetsLabel.setBounds (l.oscTargetsLabel);
    oscTargetsEditor.setBounds (l.oscTargetsEditor);
    oscOffsetLabel.setBounds (l.oscOffsetLabel);
    oscOffsetEditor.setBounds (l.oscOffsetEditor);
    overlayTitle.setBounds (l.overlayTitle);
    overlayToggle.setBounds (l.overlayToggle);
    overlayAddressLabel.setBounds (l.overlayAddressLabel);
    overlayAddressEditor.setBounds (l.overlayAddressEditor);
    overlayPortLabel.setBounds (l.overlayPortLabel);
    overlayPortEditor.setBounds (l.overlayPortEditor);
    historyMinLabel.setBounds (l.historyMinLabel);
    historyMinEditor.setBounds (l.historyMinEditor);
}

void SettingsWindowComponent::timerCallback()
{
    const auto text = jackStatus ? jackStatus() : juce::String();

    if (text != jackStatusLabel.getText())
        jackStatusLabel.setText (text, juce::dontSendNotification);
}

ViewerSettings SettingsWindowComponent::collect() const
{
    ViewerSettings edited;
    edited.ipAddress = ipBox.getText();
    edited.listenMulticast = multicastToggle.getToggleState();
    edited.port = portFromText (portEditor.getText());
    edited.mtGain = gainEditor.getText().getDoubleValue();
    edited.clickOffsetMs = clickOffsetFromText (clickOffsetEditor.getText());
    edited.predictBeats = predictToggle.getToggleState();
    edited.linkEnabled = linkToggle.getToggleState();
    edited.midiClock = midiClockToggle.getToggleState();
    edited.midiBeatNotes = midiNotesToggle.getToggleState();
    edited.midiChannel = (uint16_t) wholeNumberFromText (midiChannelEditor.getText(), 1, 16, edited.midiChannel);
    edited.midiDownbeatNote = (uint16_t) wholeNumberFromText (midiDownbeatEditor.getText(), 0, 127, edited.midiDownbeatNote);
    edited.midiBeatNote = (uint16_t) wholeNumberFromText (midiBeatEditor.getText(), 0, 127, edited.midiBeatNote);
    edited.midiOffsetMs = clickOffsetFromText (midiOffsetEditor.getText());
    edited.oscTargets = oscTargetsEditor.getText().trim();
    edited.oscOffsetMs = clickOffsetFromText (oscOffsetEditor.getText());
    edited.overlayEnabled = overlayToggle.getToggleState();
    // an address the server cannot use is kept as typed: the status line says why it fails
    edited.overlayAddress = overlayAddressEditor.getText().trim();
    if (edited.overlayAddress.isEmpty())
        edited.overlayAddress = "127.0.0.1";
    edited.overlayPort = (uint16_t) wholeNumberFromText (overlayPortEditor.getText(), 1024, 65535, edited.overlayPort);
    edited.historyMinSeconds = (uint16_t) wholeNumberFromText (historyMinEditor.getText(), 5, 600, edited.historyMinSeconds);
    return edited;
}

void SettingsWindowComponent::save()
{
    if (onSave)
        onSave (collect());
}
