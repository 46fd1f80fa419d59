#include "MainComponent.h"

#include "settings/DeviceState.h"
#include "settings/SettingsStore.h"
#include "waveform/CacheFileName.h"
#include "MainLayout.h"
#include "NoPaintLookAndFeel.h"

#include <cstdio>

namespace
{
/** The stored audio-device state as XML, or null (with "Errpr" on standard output) when the
    text is no XML at all, as on a first run. */
std::unique_ptr<juce::XmlElement> readDeviceState (const juce::String& text)
{
    auto xml = parseDeviceState (text);

    if (xml == nullptr)
    {
        // flushed at once: a pipe would otherwise hold the line until exit
        std::fputs ("Errpr\n", stdout);
        std::fflush (stdout);
    }

    return xml;
}
} // namespace

MainComponent::MainComponent()
{
    loadSettings (settings);

    const auto deviceState = readDeviceState (settings.audioDevice);
    setAudioChannels (0, 2, deviceState.get());

    settingsButton.setLookAndFeel (&NoPaintLookAndFeel::instance());
    settingsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff000000u));
    settingsButton.onClick = [this] { openSettingsWindow(); };
    addAndMakeVisible (settingsButton);

    const auto selectDeck = [this] (uint8_t deck)
    {
        selectedDeck.exchange ((int) deck);
        selectionChanged.exchange (true);
    };
    minideck1.onDeckSelected = selectDeck;
    minideck2.onDeckSelected = selectDeck;
    addAndMakeVisible (minideck1);
    addAndMakeVisible (minideck2);
    addAndMakeVisible (waveform1);
    addAndMakeVisible (waveform2);

    socketThread.emplace ("SocketThread", settings, deckStates, trackInfos);
    socketThread->onFileReceived = [this] { cacheFileCompleted.exchange (true); };

    startTimer (14);
    setSize (1200, 400);
    applySettings();
    setVisible (true);
}

MainComponent::~MainComponent()
{
    if (socketThread)
        socketThread->stop();

    shutdownAudio();
    settingsButton.setLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void MainComponent::resized()
{
    const auto layout = mainLayoutFor (getWidth(), getHeight());
    settingsButton.setBounds (layout.settingsButton);
    minideck1.setBounds (layout.minideck[0]);
    minideck2.setBounds (layout.minideck[1]);
    waveform1.setBounds (layout.waveform[0]);
    waveform2.setBounds (layout.waveform[1]);
}

void MainComponent::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    metronome.prepare (samplesPerBlockExpected, sampleRate);
}

void MainComponent::releaseResources() {}

void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    bufferToFill.clearActiveBufferRegion();
    // only the low 8 bits reach the metronome, which ignores anything but 1 to 4
    metronome.setBeat ((uint8_t) (currentBeat.load() & 0xff));
    metronome.renderNextBlock (*bufferToFill.buffer);
}

void MainComponent::applySettings()
{
    // Stops the running pass (waiting past 1000 ms only while a cache file is being
    // written) before the thread's settings copy changes, then starts a new one.
    socketThread->restart (settings);
    readDeviceState (settings.audioDevice);
    metronome.setGain ((float) settings.mtGain);
}

void MainComponent::openSettingsWindow()
{
    // replaces (and so closes) a window that is open
    settingsWindow = std::make_unique<SettingsWindow> ("Settings", juce::Colour (0xff555555u),
                                                       juce::DocumentWindow::allButtons, &settings, &deviceManager);
    settingsWindow->setVisible (true);
    settingsWindow->toFront (true);

    settingsWindow->onSave = [this] (ViewerSettings edited)
    {
        settings = std::move (edited);
        saveSettings (settings, deviceManager);
        applySettings();
    };

    settingsWindow->onClose = [this]
    {
        // this lambda lives in the window it destroys: only the local copy is used after
        auto* owner = this;
        owner->settingsWindow.reset();
        owner->applySettings();
    };
}

void MainComponent::timerCallback()
{
    // Whole copies of the slots: the receiver may be replacing them right now.
    const auto deck1 = deckStates->copy (0);
    const auto deck2 = deckStates->copy (1);
    const auto meta1 = trackInfos->copy (0);
    const auto meta2 = trackInfos->copy (1);

    if (cacheFileCompleted.load())
    {
        waveform1.loadCacheFile (cacheFileNameFor (meta1.title), true);
        waveform2.loadCacheFile (cacheFileNameFor (meta2.title), true);
        cacheFileCompleted.exchange (false);
    }

    if (selectionChanged.load())
    {
        minideck1.setHighlighted (selectedDeck.load() == 1);
        minideck2.setHighlighted (selectedDeck.load() == 2);
        selectionChanged.exchange (false);
    }

    const auto selected = selectedDeck.load();

    if (selected == 1)
        currentBeat.exchange (deck1.beat);
    else if (selected == 2)
        currentBeat.exchange (deck2.beat);

    waveform1.loadCacheFile (cacheFileNameFor (meta1.title), false);
    waveform2.loadCacheFile (cacheFileNameFor (meta2.title), false);

    waveform1.setPlayPosition (deck1.normalizedPosition);
    waveform2.setPlayPosition (deck2.normalizedPosition);

    showDeck (minideck1, deck1, meta1);
    showDeck (minideck2, deck2, meta2);
}

void MainComponent::showDeck (MinideckComponent& minideck, const Deck& deck, const Meta& meta)
{
    const auto text = [] (const std::string& bytes) { return juce::String (juce::CharPointer_UTF8 (bytes.c_str())); };
    minideck.setTrackText (text (meta.title));
    minideck.setArtistText (text (meta.artist));
    minideck.setAlbumText (text (meta.album));
    minideck.setPlayPosition (deck.normalizedPosition, 0.0f);
    minideck.setBeat (deck.beat);
}
