#pragma once

#include "BeatCounterComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

/** The panel beside a deck's waveform: deck name, "Live" button, beat counter, title and
    artist. Its background is green while its deck is the selected one.

    The refresh loop calls the text and beat setters on every tick, so each of them repaints
    only when the value it shows changes. setHighlighted is called only when the selection
    changes, and always repaints.
*/
class MinideckComponent : public juce::Component
{
public:
    MinideckComponent (const juce::String& name, uint8_t deckNumber);
    ~MinideckComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void setTrackText (const juce::String& text);
    void setArtistText (const juce::String& text);
    void setAlbumText (const juce::String& text);

    /** Stores position + offset; nothing shows it. */
    void setPlayPosition (double position, float offset);

    /** A value equal to the counter's does nothing; a value over 4 sets the counter to 0
        without a repaint; any other value is shown. */
    void setBeat (int value);

    void setHighlighted (bool on);

    /** The BPM and time readouts (empty texts show nothing), dimmed while the deck is
        stopped. Repaints only what changed. */
    void setReadouts (const juce::String& bpm, const juce::String& time, bool stopped);

    /** Called with this panel's deck number when "Live" is clicked. */
    std::function<void (uint8_t)> onDeckSelected;

    uint8_t getDeckNumber() const noexcept { return deckNumber; }
    bool isHighlighted() const noexcept { return highlighted; }
    double getPlayPosition() const noexcept { return playPosition; }
    int getBeat() const noexcept { return beatCounter.beat; }
    juce::String getBpmText() const { return bpmLabel.getText(); }
    juce::String getTimeText() const { return timeLabel.getText(); }
    bool areReadoutsDimmed() const noexcept { return readoutsDimmed; }

    static constexpr juce::uint32 highlightedColour = 0xff1c7f2d;
    static constexpr juce::uint32 normalColour = 0xff555555;

private:
    static void setLabelText (juce::Label& label, const juce::String& text);

    uint8_t deckNumber;
    bool highlighted = false;
    double playPosition = 0.0;
    juce::Label deckLabel;
    juce::TextButton liveButton { "Live" };
    BeatCounterComponent beatCounter;
    juce::Label trackCaption { "Track:" };
    juce::Label artistCaption { "Artist:" };
    juce::Label albumCaption { "Album:" };
    juce::Label trackLabel;
    juce::Label artistLabel;
    juce::Label albumLabel;
    juce::Label bpmLabel;
    juce::Label timeLabel;
    bool readoutsDimmed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinideckComponent)
};
