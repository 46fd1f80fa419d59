#include "ViewerEngine.h"

#include "platform/ProgramOutput.h"
#include "settings/DeviceState.h"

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

ViewerEngine::ViewerEngine()
{
    TVL_ASSERT_MESSAGE_THREAD
    store.load (current);

    const auto deviceState = readDeviceState (current.audioDevice);
    audio->open (deviceState.get());

    const OutputContext context { tracker, *audio, audio->getDeviceManager() };

    for (const auto& entry : outputRegistry())
        outputList.push_back ({ entry, entry.make (context) });

    net.emplace ("Receiver", receiverConfigFor (current), appFolders::receivedCache(), decks, metas, tracker);
    net->onFileReceived = [this] { fileCompleted.exchange (true); };
    net->onHeardAfterSilence = [this] {
        const std::lock_guard<std::mutex> lock (wakerMutex);

        if (waker != nullptr)
            waker->triggerAsyncUpdate();
    };
}

ViewerEngine::~ViewerEngine()
{
    stop();
}

void ViewerEngine::applySettings()
{
    TVL_ASSERT_MESSAGE_THREAD

    // Stops the running pass (waiting past 1000 ms only while a cache file is being
    // written) before the thread's config copy changes, then starts a new one.
    net->restart (receiverConfigFor (current));
    readDeviceState (current.audioDevice);

    for (auto& output : outputList)
        output.module->applySettings (current);
}

void ViewerEngine::save (ViewerSettings edited)
{
    TVL_ASSERT_MESSAGE_THREAD
    current = std::move (edited);
    store.save (current, audio->getDeviceManager());
    applySettings();
}

void ViewerEngine::selectDeck (int deck)
{
    TVL_ASSERT_MESSAGE_THREAD
    tracker->deckFeed().setSelectedDeck (deck);
}

void ViewerEngine::setWaker (juce::AsyncUpdater* newWaker)
{
    TVL_ASSERT_MESSAGE_THREAD
    const std::lock_guard<std::mutex> lock (wakerMutex);
    waker = newWaker;
}

void ViewerEngine::stop()
{
    TVL_ASSERT_MESSAGE_THREAD

    if (stopped)
        return;

    stopped = true;

    // the last first: the overlay's server goes before the rest, and browsers and OBS see
    // it close with the window
    while (! outputList.empty())
        outputList.pop_back();

    net->stop();

    // A window closed in a stream's first second would otherwise wait for the device thread
    // to wake; the process ends anyway, and takes a device still closing with it.
    audio->closeWithin (std::chrono::milliseconds (closeAudioWithinMs));
}
