#include "SettingsWindowComponent.h"

#include "AudioDeviceSelectorStyle.h"
#include "SettingsPage.h"

SettingsWindowComponent::SettingsWindowComponent (const ViewerSettings* settings, juce::AudioDeviceManager* manager)
    : deviceManager (manager)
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

    multicastToggle.setButtonText ("Multicast Client");
    multicastToggle.setToggleState (settings->listenMulticast, juce::dontSendNotification);
    addAndMakeVisible (multicastToggle);

    portLabel.setText ("Port", juce::dontSendNotification);
    portEditor.setText (juce::String (settings->port), false);
    portEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000u));
    addAndMakeVisible (portLabel);
    addAndMakeVisible (portEditor);

    gainLabel.setText ("Metronome Gain", juce::dontSendNotification);
    gainEditor.setText (juce::String (settings->mtGain), false);
    gainEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000u));
    addAndMakeVisible (gainLabel);
    addAndMakeVisible (gainEditor);

    clickOffsetLabel.setText ("Click Offset (ms, -250 to 250)", juce::dontSendNotification);
    clickOffsetEditor.setText (juce::String (settings->clickOffsetMs), false);
    clickOffsetEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000u));
    addAndMakeVisible (clickOffsetLabel);
    addAndMakeVisible (clickOffsetEditor);

    predictToggle.setButtonText ("Predict Beats");
    predictToggle.setToggleState (settings->predictBeats, juce::dontSendNotification);
    addAndMakeVisible (predictToggle);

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
    return edited;
}

void SettingsWindowComponent::save()
{
    if (onSave)
        onSave (collect());
}
