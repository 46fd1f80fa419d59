#include "MainComponent.h"

#include "MainLayout.h"
#include "NoPaintLookAndFeel.h"
#include "platform/AppFolders.h"
#include "platform/MonotonicClock.h"
#include "platform/ThreadContract.h"

MainComponent::MainComponent (ViewerEngine& viewerEngine) : engine (viewerEngine)
{
    TVL_ASSERT_MESSAGE_THREAD
    settingsButton.setLookAndFeel (&NoPaintLookAndFeel::instance());
    settingsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff000000u));
    settingsButton.onClick = [this] { openSettingsWindow(); };
    addAndMakeVisible (settingsButton);
    addAndMakeVisible (statusLine);
    addAndMakeVisible (indicators);

    minideck1.onDeckSelected = [this] (uint8_t deck) { selectDeck ((int) deck); };
    minideck2.onDeckSelected = [this] (uint8_t deck) { selectDeck ((int) deck); };
    addAndMakeVisible (minideck1);
    addAndMakeVisible (minideck2);

    for (auto* view : { &waveform1, &waveform2 })
    {
        const auto deck = view == &waveform1 ? 1 : 2;
        view->setMotionSource ([&feed = engine.beats().deckFeed(), deck] (double now, double maxOvershoot) -> std::optional<double> {
            const auto motion = feed.deck (deck).motion;

            if (! motion.known)
                return std::nullopt;

            return motion.positionAt (now, maxOvershoot);
        });
    }

    addAndMakeVisible (waveform1);
    addAndMakeVisible (waveform2);

    engine.setWaker (this);
    // the controlling application's own cache first; on another machine only what it sent us
    refreshStep.emplace (engine.deckStates(), engine.trackInfos(),
                         std::vector<juce::File> { appFolders::waveformCache(), appFolders::receivedCache() });

    startTimer (refreshIntervalMs);
    setSize (1200, 400);
    engine.applySettings();
    setVisible (true);
}

MainComponent::~MainComponent()
{
    TVL_ASSERT_MESSAGE_THREAD
    engine.setWaker (nullptr);
    cancelPendingUpdate();
    settingsButton.setLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    TVL_ASSERT_MESSAGE_THREAD
    g.fillAll (juce::Colour (backgroundColour));
}

void MainComponent::resized()
{
    TVL_ASSERT_MESSAGE_THREAD
    const auto layout = mainLayoutFor (getWidth(), getHeight());
    settingsButton.setBounds (layout.settingsButton);
    statusLine.setBounds (layout.statusLine);
    indicators.setBounds (layout.indicators);
    minideck1.setBounds (layout.minideck[0]);
    minideck2.setBounds (layout.minideck[1]);
    waveform1.setBounds (layout.waveform[0]);
    waveform2.setBounds (layout.waveform[1]);
}

void MainComponent::selectDeck (int deck)
{
    engine.selectDeck (deck);
    minideck1.setHighlighted (deck == 1);
    minideck2.setHighlighted (deck == 2);
    startTimer (refreshIntervalMs); // fast ticks again, even while idle
}

void MainComponent::openSettingsWindow()
{
    std::vector<SettingsSection> sections;

    for (const auto& output : engine.outputs())
    {
        // a line under the section for the outputs that say something of themselves there
        std::function<juce::String()> detail;

        if (output.module->status().detail.isNotEmpty())
            detail = [&module = *output.module] { return module.status().detail; };

        sections.push_back ({ output.entry.section, output.entry.rows, std::move (detail) });
    }

    // replaces (and so closes) a window that is open
    settingsWindow = std::make_unique<SettingsWindow> ("Settings", juce::Colour (0xff555555u), juce::DocumentWindow::allButtons,
                                                       &engine.settings(), &engine.deviceManager(), std::move (sections));
    settingsWindow->setVisible (true);
    settingsWindow->toFront (true);

    settingsWindow->onSave = [this] (ViewerSettings edited) { engine.save (std::move (edited)); };

    settingsWindow->onClose = [this] {
        // this lambda lives in the window it destroys: only the local copy is used after
        auto* owner = this;
        owner->settingsWindow.reset();
        owner->engine.applySettings();
    };
}

void MainComponent::timerCallback()
{
    const auto now = monotonicSeconds();
    auto& receiver = engine.receiver();
    const auto frame = refreshStep->next (engine.takeFileCompleted(), receiver.transfers(), now);

    waveform1.setVertices (frame.decks[0].vertices);
    waveform2.setVertices (frame.decks[1].vertices);
    waveform1.setTransferPercent (frame.decks[0].transferPercent);
    waveform2.setTransferPercent (frame.decks[1].transferPercent);
    waveform1.setPlayPosition (frame.decks[0].state.normalizedPosition);
    waveform2.setPlayPosition (frame.decks[1].state.normalizedPosition);

    const auto& feed = engine.beats().deckFeed();
    showDeck (minideck1, frame.decks[0], feed.deck (1), deckMotion[0], now);
    showDeck (minideck2, frame.decks[1], feed.deck (2), deckMotion[1], now);

    const auto heard = receiver.status();
    auto line = describeReceiver (heard, now, datagramRate.update (heard.datagrams, now), frame.otherTransfers);
    juce::StringArray shownIndicators;

    for (const auto& output : engine.outputs())
    {
        const auto status = output.module->status();
        line = withOutputLine (line, status);
        shownIndicators.add (status.indicator);
    }

    statusLine.show (line);
    indicators.show (shownIndicators);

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

void MainComponent::showDeck (MinideckComponent& minideck, const RefreshStep::DeckFrame& deck, const DeckSnapshot& feed,
                              MotionWatch& motion, double now)
{
    // the Length field is in the sender's unit (milliseconds, samples...): the track's length
    // in seconds as the beat clock learned it, once it has, and the field until then
    const auto lengthSeconds = feed.timeKnown ? feed.elapsed + feed.left : deck.state.length;
    minideck.setReadouts (bpmText (deck.state.bpm), timeText (deck.state.normalizedPosition, lengthSeconds),
                          motion.stoppedAfter (deck.state.normalizedPosition, now));
    minideck.setTrackText (deck.title);
    minideck.setArtistText (deck.artist);
    minideck.setAlbumText (deck.album);
    minideck.setPlayPosition (deck.state.normalizedPosition, 0.0f);
    minideck.setBeat (deck.state.beat);
}
