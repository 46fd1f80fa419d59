/*
 * Shows one deck in small: name, Live button, beat cells, track text and the BPM and time
 * readouts. The owner pushes values in through the setters, of which the text setters and setBeat
 * skip drawing when nothing changed, and hears of a Live click through onDeckSelected. Placement
 * comes from minideckLayoutFor on each resize.
 */
#include "MinideckComponent.h"

#include "MinideckLayout.h"

namespace
{
void setUpLabel (juce::Label& label, const juce::String& text, float height)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (height));
}
} // namespace

MinideckComponent::MinideckComponent (const juce::String& name, uint8_t number)
    : deckNumber (number)
{
    setUpLabel (deckLabel, name, 25.0f);
    addAndMakeVisible (deckLabel);

    liveButton.setButtonText ("Live");
    liveButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff000000u));
    // Looked up at click time, so the owner may set the callback after construction. The click
    // itself changes no highlight; that is left to setHighlighted.
    liveButton.onClick = [this] {
        if (onDeckSelected)
            onDeckSelected (deckNumber);
    };
    addAndMakeVisible (liveButton);

    addAndMakeVisible (beatCounter);

    setUpLabel (trackCaption, "Track:", 17.0f);
    addAndMakeVisible (trackCaption);
    setUpLabel (trackLabel, "No Track", 17.0f);
    addAndMakeVisible (trackLabel);
    setUpLabel (artistCaption, "Artist:", 17.0f);
    addAndMakeVisible (artistCaption);
    setUpLabel (artistLabel, "No Artist", 17.0f);
    addAndMakeVisible (artistLabel);
    albumCaption.setFont (juce::Font (17.0f));
    addAndMakeVisible (albumCaption);
    setUpLabel (albumLabel, "No Album", 17.0f);
    addAndMakeVisible (albumLabel);

    for (auto* readout : { &bpmLabel, &timeLabel })
    {
        setUpLabel (*readout, {}, 17.0f);
        readout->setJustificationType (juce::Justification::centredLeft);
        // Clicks on the readouts pass through to the deck beneath.
        readout->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*readout);
    }
}

MinideckComponent::~MinideckComponent() = default;

void MinideckComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (highlighted ? highlightedColour : normalColour));
}

void MinideckComponent::resized()
{
    const auto layout = minideckLayoutFor (getWidth(), getHeight());
    deckLabel.setBounds (layout.deckLabel);
    beatCounter.setBounds (layout.beatCounter);
    liveButton.setBounds (layout.liveButton);
    trackCaption.setBounds (layout.trackCaption);
    trackLabel.setBounds (layout.trackLabel);
    artistCaption.setBounds (layout.artistCaption);
    artistLabel.setBounds (layout.artistLabel);
    bpmLabel.setBounds (layout.bpmReadout);
    timeLabel.setBounds (layout.timeReadout);
}

void MinideckComponent::setLabelText (juce::Label& label, const juce::String& text)
{
    // Equal text ends here, so the owner can push the same text at every refresh without a redraw.
    if (label.getText() == text)
        return;

    label.setText (text, juce::dontSendNotification);
    label.repaint();
}

void MinideckComponent::setTrackText (const juce::String& text) { setLabelText (trackLabel, text); }
void MinideckComponent::setArtistText (const juce::String& text) { setLabelText (artistLabel, text); }
void MinideckComponent::setAlbumText (const juce::String& text) { setLabelText (albumLabel, text); }

void MinideckComponent::setReadouts (const juce::String& bpm, const juce::String& time, bool stopped)
{
    setLabelText (bpmLabel, bpm);
    setLabelText (timeLabel, time);

    if (stopped != readoutsDimmed)
    {
        readoutsDimmed = stopped;
        // Taken from the look-and-feel and not from the label, whose colour may already be dimmed:
        // dimming that again would leave 0.16 of the full alpha, and a restart could not bring it
        // back.
        const auto colour = getLookAndFeel().findColour (juce::Label::textColourId);

        for (auto* readout : { &bpmLabel, &timeLabel })
            readout->setColour (juce::Label::textColourId, stopped ? colour.withMultipliedAlpha (0.4f) : colour);
    }
}

void MinideckComponent::setPlayPosition (double position, float offset)
{
    // Only stores the sum; nothing is redrawn here.
    playPosition = position + (double) offset;
}

void MinideckComponent::setBeat (int value)
{
    if (value == beatCounter.beat)
        return;

    if (value > 4)
    {
        // out-of-range beats clear the counter without drawing it again
        beatCounter.beat = 0;
        return;
    }

    // Zero and negative values also get here; they match none of the beats 1 to 4, so no cell is
    // lit.
    beatCounter.beat = value;
    beatCounter.repaint();
}

// Call it on the message thread, where paint() runs too: painting then cannot come between the
// request and the new value.
void MinideckComponent::setHighlighted (bool on)
{
    // the repaint is asynchronous, so it paints the value stored next
    repaint();
    highlighted = on;
}
