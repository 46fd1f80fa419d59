#include "MainComponent.h"

#include "MainLayout.h"
#include "NoPaintLookAndFeel.h"
#include "platform/MonotonicClock.h"
#include "platform/ProgramOutput.h"
#include "settings/DeviceState.h"
#include "settings/SettingsStore.h"

namespace
{
/** The stored audio-device state as XML, or null (with "Errpr" on standard output) when the
    text is no XML at all, as on a first run. */
std::unique_ptr<juce::XmlElement> readDeviceState (const juce::String& text)
{
    auto xml = parseDeviceState (text);

    if (xml == nullptr)
        printProgramLine ("Errpr");

    return xml;
}

ReceiverConfig receiverConfigFor (const ViewerSettings& settings)
{
    ReceiverConfig config;
    config.ipAddress = settings.ipAddress;
    config.listenMulticast = settings.listenMulticast;
    config.port = settings.port;
    return config;
}
} // namespace

MainComponent::MainComponent()
{
    settingsStore.load (settings);

    const auto deviceState = readDeviceState (settings.audioDevice);
    audioEngine->open (deviceState.get());

    settingsButton.setLookAndFeel (&NoPaintLookAndFeel::instance());
    settingsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff000000u));
    settingsButton.onClick = [this] { openSettingsWindow(); };
    addAndMakeVisible (settingsButton);
    addAndMakeVisible (statusLine);
    addAndMakeVisible (linkIndicator);

    const auto selectDeck = [this] (uint8_t deck) {
        selectedDeck.exchange ((int) deck);
        selectionChanged.exchange (true);
        audioEngine->setSelectedDeck ((int) deck);
        linkBridge.setSelectedDeck ((int) deck);
        midiFeed->setSelectedDeck ((int) deck);
        beatTracker->deckFeed().setSelectedDeck ((int) deck);
        startTimer (refreshIntervalMs); // shown at the next tick, even while idle
    };
    minideck1.onDeckSelected = selectDeck;
    minideck2.onDeckSelected = selectDeck;
    addAndMakeVisible (minideck1);
    addAndMakeVisible (minideck2);
    for (auto* view : { &waveform1, &waveform2 })
    {
        const auto deck = view == &waveform1 ? 1 : 2;
        view->setMotionSource ([tracker = beatTracker, deck] (double now, double maxOvershoot) -> std::optional<double> {
            const auto motion = tracker->motions().state (deck);

            if (! motion.known)
                return std::nullopt;

            return motion.positionAt (now, maxOvershoot);
        });
    }

    addAndMakeVisible (waveform1);
    addAndMakeVisible (waveform2);

    receiver.emplace ("Receiver", receiverConfigFor (settings), appFolders::receivedCache(), deckStates, trackInfos,
                          beatTracker);
    receiver->onFileReceived = [this] { cacheFileCompleted.exchange (true); };
    receiver->onHeardAfterSilence = [this] { triggerAsyncUpdate(); };
    // the controlling application's own cache first; on another machine only what it sent us
    refreshStep.emplace (deckStates, trackInfos, std::vector<juce::File> { appFolders::waveformCache(), appFolders::receivedCache() });

    startTimer (refreshIntervalMs);
    setSize (1200, 400);
    applySettings();
    setVisible (true);
}

MainComponent::~MainComponent()
{
    // the overlay's server first: browsers and OBS see it close with the window
    overlay.reset();

    if (receiver)
        receiver->stop();

    cancelPendingUpdate();

    // A window closed in a stream's first second would otherwise wait for the device thread
    // to wake; the process ends anyway, and takes a device still closing with it.
    audioEngine->closeWithin (std::chrono::milliseconds (closeAudioWithinMs));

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
    statusLine.setBounds (layout.statusLine);
    linkIndicator.setBounds (layout.linkIndicator);
    minideck1.setBounds (layout.minideck[0]);
    minideck2.setBounds (layout.minideck[1]);
    waveform1.setBounds (layout.waveform[0]);
    waveform2.setBounds (layout.waveform[1]);
}

void MainComponent::applySettings()
{
    // Stops the running pass (waiting past 1000 ms only while a cache file is being
    // written) before the thread's config copy changes, then starts a new one.
    receiver->restart (receiverConfigFor (settings));
    readDeviceState (settings.audioDevice);
    audioEngine->setGain ((float) settings.mtGain);
    audioEngine->setClickOffsetMs (settings.clickOffsetMs);
    audioEngine->setPredictBeats (settings.predictBeats);
    linkBridge.setEnabled (settings.linkEnabled);

    MidiClockSettings midi;
    midi.clock = settings.midiClock;
    midi.beatNotes = settings.midiBeatNotes;
    midi.channel = settings.midiChannel;
    midi.downbeatNote = settings.midiDownbeatNote;
    midi.beatNote = settings.midiBeatNote;
    midi.shiftSeconds = settings.midiOffsetMs / 1000.0;
    midiFeed->setSettings (midi);
    jackMidi.setEnabled (midi.any());
    followMidiDevice();

    osc.apply (settings.oscTargets.toStdString(), settings.oscOffsetMs);
    Overlay::Settings shown;
    shown.enabled = settings.overlayEnabled;
    shown.address = settings.overlayAddress.toStdString();
    shown.port = settings.overlayPort;
    shown.historyMinSeconds = settings.historyMinSeconds;
    overlay->apply (shown);
}

void MainComponent::followMidiDevice()
{
    auto& manager = audioEngine->getDeviceManager();
    const auto wanted = settings.midiClock || settings.midiBeatNotes ? manager.getDefaultMidiOutputIdentifier() : juce::String();

    if (wanted == midiDeviceOpen)
        return;

    midiDeviceOpen = wanted;
    std::shared_ptr<juce::MidiOutput> device (wanted.isEmpty() ? nullptr : juce::MidiOutput::openDevice (wanted));

    if (device == nullptr)
    {
        deviceMidi.setOutput ({});
        return;
    }

    deviceMidi.setOutput ([device] (const uint8_t* bytes, int size) {
        // up to three bytes: the message keeps them inline, nothing is allocated
        device->sendMessageNow (juce::MidiMessage (bytes, size));
    });
}

juce::String MainComponent::jackStatusText() const
{
    switch (jackMidi.server())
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

void MainComponent::openSettingsWindow()
{
    // replaces (and so closes) a window that is open
    settingsWindow = std::make_unique<SettingsWindow> ("Settings", juce::Colour (0xff555555u),
                                                       juce::DocumentWindow::allButtons, &settings,
                                                       &audioEngine->getDeviceManager(), [this] { return jackStatusText(); });
    settingsWindow->setVisible (true);
    settingsWindow->toFront (true);

    settingsWindow->onSave = [this] (ViewerSettings edited) {
        settings = std::move (edited);
        settingsStore.save (settings, audioEngine->getDeviceManager());
        applySettings();
    };

    settingsWindow->onClose = [this] {
        // this lambda lives in the window it destroys: only the local copy is used after
        auto* owner = this;
        owner->settingsWindow.reset();
        owner->applySettings();
    };
}

void MainComponent::timerCallback()
{
    if (selectionChanged.exchange (false))
    {
        minideck1.setHighlighted (selectedDeck.load() == 1);
        minideck2.setHighlighted (selectedDeck.load() == 2);
    }

    const auto now = monotonicSeconds();
    const auto frame = refreshStep->next (cacheFileCompleted.exchange (false), receiver->transfers(), now);

    waveform1.setVertices (frame.decks[0].vertices);
    waveform2.setVertices (frame.decks[1].vertices);
    waveform1.setTransferPercent (frame.decks[0].transferPercent);
    waveform2.setTransferPercent (frame.decks[1].transferPercent);
    waveform1.setPlayPosition (frame.decks[0].state.normalizedPosition);
    waveform2.setPlayPosition (frame.decks[1].state.normalizedPosition);

    showDeck (minideck1, frame.decks[0], beatTracker->deckFeed().deck (1), deckMotion[0], now);
    showDeck (minideck2, frame.decks[1], beatTracker->deckFeed().deck (2), deckMotion[1], now);

    const auto heard = receiver->status();
    juce::StringArray oscSkipped;
    for (const auto& entry : osc.skipped())
        oscSkipped.add (juce::String::fromUTF8 (entry.c_str()));
    const auto receiverLine = describeReceiver (heard, now, datagramRate.update (heard.datagrams, now), frame.otherTransfers);
    statusLine.show (withOutputProblem (withSkippedOscTargets (receiverLine, oscSkipped), overlay->problem()));
    linkIndicator.show (linkBridge.peers(), jackMidi.clockRunning() || deviceMidi.clockRunning());
    followMidiDevice();

    // With nothing arriving there is nothing to hand on 70 times a second: tick slowly until
    // data comes again (its first datagram waits one slow tick at most).
    const auto quiet = heard.lastArrival < 0.0 || now - heard.lastArrival > quietAfterSeconds;
    const auto interval = quiet ? idleRefreshIntervalMs : refreshIntervalMs;

    if (getTimerInterval() != interval)
        startTimer (interval);
}

void MainComponent::handleAsyncUpdate()
{
    // data again after a silence: the next tick comes at once, and fast ones after it
    if (getTimerInterval() != refreshIntervalMs)
        startTimer (refreshIntervalMs);
}

void MainComponent::showDeck (MinideckComponent& minideck, const RefreshStep::DeckFrame& deck, const DeckSnapshot& rig,
                              MotionWatch& motion, double now)
{
    // the Length field is in the sender's unit (milliseconds, samples...): the track's length
    // in seconds as the beat clock learned it, once it has, and the field until then
    const auto lengthSeconds = rig.timeKnown ? rig.elapsed + rig.left : deck.state.length;
    minideck.setReadouts (bpmText (deck.state.bpm), timeText (deck.state.normalizedPosition, lengthSeconds),
                          motion.stoppedAfter (deck.state.normalizedPosition, now));
    minideck.setTrackText (deck.title);
    minideck.setArtistText (deck.artist);
    minideck.setAlbumText (deck.album);
    minideck.setPlayPosition (deck.state.normalizedPosition, 0.0f);
    minideck.setBeat (deck.state.beat);
}
