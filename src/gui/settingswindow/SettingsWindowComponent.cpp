/*
 * Builds the page's controls once from the rows the layout places, then keeps geometry and values
 * apart. Each entry of `rows` remembers its table row by address, which is how resized() finds the
 * controls for a place and how collect() knows which key to set. `titles` and `statusLabels` run
 * parallel to `outputSections`, one entry per section, and share its index. A one-second timer
 * refreshes the status texts, while edits stay in the controls until save() passes a fresh
 * ViewerSettings to `onSave`.
 */
#include "SettingsWindowComponent.h"

#include "AudioDeviceSelectorStyle.h"
#include "platform/ThreadContract.h"

// Both pointers are dereferenced while building, so neither may be null. The settings are not
// kept, but the device selector goes on using the manager, which must outlive this page.
SettingsWindowComponent::SettingsWindowComponent (const ViewerSettings* settings, juce::AudioDeviceManager* manager,
                                                  std::vector<SettingsSection> sections)
    : outputSections (std::move (sections)), deviceManager (manager)
{
    TVL_ASSERT_MESSAGE_THREAD
    layout = settingsPageLayoutFor (pageWidth, settingsTable::viewerRows(), outputSections);

    // Goes through the layout's places rather than the table's rows: those without a control or
    // caption have been dropped by then, so addRow() never meets a null caption.
    for (const auto& place : layout.viewerRows)
        addRow (*place.row, *settings);

    saveButton.setButtonText ("Save");
    saveButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff000000u));
    saveButton.onClick = [this] { save(); };
    addAndMakeVisible (saveButton);

    // Allows 0 to 2 input and 0 to 2 output channels, shows the MIDI inputs and the MIDI output,
    // lists channels as stereo pairs and leaves the advanced options in view.
    deviceSelector = std::make_unique<juce::AudioDeviceSelectorComponent> (*deviceManager, 0, 2, 0, 2, true, true, true, false);
    deviceSelector->setLookAndFeel (&AudioDeviceSelectorStyle::instance());
    addAndMakeVisible (*deviceSelector);

    versionLabel.setText (programVersion, juce::dontSendNotification);
    versionLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (versionLabel);

    for (std::size_t i = 0; i < outputSections.size(); ++i)
    {
        titles.push_back (std::make_unique<juce::Label> (juce::String(), outputSections[i].title));
        addAndMakeVisible (*titles.back());

        for (const auto& place : layout.sections[i].rows)
            addRow (*place.row, *settings);

        // Made even for a section without a status line, though not shown then, so that index i
        // means the same section in all three vectors.
        statusLabels.push_back (std::make_unique<juce::Label>());

        if (outputSections[i].status)
            addAndMakeVisible (*statusLabels.back());
    }

    // Run once by hand so the status lines have their text at once instead of after the first
    // second.
    timerCallback();
    startTimer (1000);
    // Must stay last: setting the size calls resized(), which uses the device selector and indexes
    // `titles` and `statusLabels` for every section.
    setSize (pageWidth, layout.height);
}

// Makes one of three sets of controls: a label and combo box, a toggle alone, or a label and text
// field. The pointers left null tell resized() and collect() which set it was. The row's address
// is kept, so the row must live as long as the page.
void SettingsWindowComponent::addRow (const settingsTable::Row& row, const ViewerSettings& settings)
{
    RowControls controls;
    controls.row = &row;
    const auto value = settings.get (row);

    // Asked before the kind, so an address row gets its combo box whatever kind of value it holds.
    if (row.control == settingsTable::Control::addressChoice)
    {
        addAddressChoice (controls, value.toString());
    }
    else if (row.kindOfValue() == settingsTable::Kind::flag)
    {
        controls.toggle = std::make_unique<juce::ToggleButton> (juce::String::fromUTF8 (row.caption));
        controls.toggle->setToggleState (static_cast<bool> (value), juce::dontSendNotification);
        addAndMakeVisible (*controls.toggle);
    }
    else
    {
        controls.label = std::make_unique<juce::Label> (juce::String(), juce::String::fromUTF8 (row.caption));
        controls.editor = std::make_unique<juce::TextEditor>();
        // numbers as the user would type them: 1 rather than 1.0
        const auto shown = row.kindOfValue() == settingsTable::Kind::number ? juce::String (static_cast<double> (value))
                         : row.kindOfValue() == settingsTable::Kind::whole  ? juce::String (static_cast<int> (value))
                                                                            : value.toString();
        controls.editor->setText (shown, false);
        controls.editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000u));
        addAndMakeVisible (*controls.label);
        addAndMakeVisible (*controls.editor);
    }

    // The struct moves but the components stay where they are on the heap, so the child pointers
    // registered above remain valid.
    rows.push_back (std::move (controls));
}

void SettingsWindowComponent::addAddressChoice (RowControls& controls, const juce::String& stored)
{
    controls.label = std::make_unique<juce::Label> (juce::String(), juce::String::fromUTF8 (controls.row->caption));
    controls.choice = std::make_unique<juce::ComboBox>();

    // IPv4 only, loopback first, each address once; the stored address is selected when
    // the machine has it
    juce::StringArray addresses { juce::IPAddress::local().toString() };

    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        addresses.addIfNotAlreadyThere (address.toString());

    // Index 0 is the loopback address, which therefore stays selected when the stored address is
    // not among the machine's own.
    int selected = 0;

    for (int i = 0; i < addresses.size(); ++i)
    {
        // Ids are the index plus one because a JUCE combo box keeps id 0 for "nothing selected":
        // the third address has index 2 and id 3.
        controls.choice->addItem (addresses[i], i + 1);

        if (addresses[i] == stored)
            selected = i;
    }

    controls.choice->setSelectedId (selected + 1, juce::dontSendNotification);
    controls.choice->setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff000000u));
    addAndMakeVisible (*controls.label);
    addAndMakeVisible (*controls.choice);
}

// The style is shared by the whole run, so the selector is detached from it before the members are
// destroyed.
SettingsWindowComponent::~SettingsWindowComponent()
{
    TVL_ASSERT_MESSAGE_THREAD
    deviceSelector->setLookAndFeel (nullptr);
}

void SettingsWindowComponent::paint (juce::Graphics& g)
{
    TVL_ASSERT_MESSAGE_THREAD
    g.fillAll (juce::Colour (backgroundColour));
}

// Compares addresses, not contents. This relies on settingsTable::viewerRows() and the sections
// yielding the same row objects at each layout as when the controls were made. The result points
// into `rows` and would dangle if that vector grew.
SettingsWindowComponent::RowControls* SettingsWindowComponent::controlsOf (const settingsTable::Row* row)
{
    for (auto& controls : rows)
        if (controls.row == row)
            return &controls;

    return nullptr;
}

void SettingsWindowComponent::resized()
{
    TVL_ASSERT_MESSAGE_THREAD
    // the layout holds for the page's own width; a narrower page (a window being sized)
    // gives every row what is left
    layout = settingsPageLayoutFor (getWidth(), settingsTable::viewerRows(), outputSections);

    const auto placeRow = [this] (const SettingsPageLayout::Place& place) {
        if (auto* controls = controlsOf (place.row))
        {
            if (controls->label != nullptr)
                controls->label->setBounds (place.label);

            // At most one of the three exists for a row. The casts give the list a single element
            // type, which it could not deduce from three different pointer types.
            for (juce::Component* control : { (juce::Component*) controls->editor.get(), (juce::Component*) controls->toggle.get(),
                                              (juce::Component*) controls->choice.get() })
                if (control != nullptr)
                    control->setBounds (place.control);
        }
    };

    for (const auto& place : layout.viewerRows)
        placeRow (place);

    saveButton.setBounds (layout.saveButton);
    deviceSelector->setBounds (layout.deviceSelector);
    versionLabel.setBounds (layout.versionLabel);

    for (std::size_t i = 0; i < layout.sections.size(); ++i)
    {
        titles[i]->setBounds (layout.sections[i].title);

        for (const auto& place : layout.sections[i].rows)
            placeRow (place);

        statusLabels[i]->setBounds (layout.sections[i].status);
    }
}

// Calls each section's `status` on the message thread, so a slow one would hold up the whole
// interface.
void SettingsWindowComponent::timerCallback()
{
    for (std::size_t i = 0; i < outputSections.size(); ++i)
    {
        const auto text = outputSections[i].status ? outputSections[i].status() : juce::String();

        if (text != statusLabels[i]->getText())
            statusLabels[i]->setText (text, juce::dontSendNotification);
    }
}

juce::StringArray SettingsWindowComponent::shownStatus() const
{
    TVL_ASSERT_MESSAGE_THREAD
    juce::StringArray shown;

    for (const auto& label : statusLabels)
        shown.add (label->getText());

    return shown;
}

// Starts from a default ViewerSettings, so a key without controls on this page keeps its default
// rather than the value the page was built with.
ViewerSettings SettingsWindowComponent::collect() const
{
    TVL_ASSERT_MESSAGE_THREAD
    ViewerSettings edited;

    for (const auto& controls : rows)
    {
        // A toggle row has neither editor nor combo box and passes an empty text, which
        // valueFromControl() ignores for a flag.
        const auto text = controls.editor != nullptr ? controls.editor->getText()
                        : controls.choice != nullptr ? controls.choice->getText()
                                                     : juce::String();
        const auto on = controls.toggle != nullptr && controls.toggle->getToggleState();
        edited.set (*controls.row, valueFromControl (*controls.row, text, on));
    }

    return edited;
}

// Leaves the controls as they are, so a further click collects them again with any later edits.
void SettingsWindowComponent::save()
{
    if (onSave)
        onSave (collect());
}
