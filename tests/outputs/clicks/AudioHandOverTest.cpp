#include "outputs/clicks/AudioEngine.h"
#include "feed/BeatTracker.h"
#include "platform/AppFolders.h"
#include "net/Receiver.h"
#include "support/MsgPackBytes.h"
#include "support/TempHome.h"
#include "support/UdpPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The whole way of a beat: datagrams decoded and stamped on the receiver thread, the beat
// clock fed there, beat changes through the ring, and an audio thread rendering blocks that
// take them and read the clock meanwhile. Under ThreadSanitizer this shows any access that
// is not handed over. No beat change clicks twice; two that land on one frame show as one,
// so a slow machine may count fewer.
TEST (AudioHandOver, EveryBeatChangeReachesTheAudioThreadOnce)
{
    TempHome home;
    auto decks = std::make_shared<DeckSlots>();
    auto metas = std::make_shared<MetaSlots>();
    auto tracker = std::make_shared<BeatTracker>();

    juce::AudioBuffer<float> click (1, 4);
    click.clear();
    click.setSample (0, 0, 1.0f);
    AudioEngine engine (click, click, tracker);
    engine.prepareToPlay (64, 48000.0);
    tracker->deckFeed().setSelectedDeck (1);
    engine.setPredictBeats (true);

    const auto port = freeLoopbackPort();
    ReceiverConfig config;
    config.ipAddress = "127.0.0.1";
    config.port = (uint16_t) port;
    Receiver receiver ("Receiver", config, appFolders::receivedCache(), decks, metas, tracker);
    receiver.restart (config);

    std::atomic<bool> done { false };
    std::atomic<int> onsets { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> out (2, 64);
        // paced as a device is, block k due at k * 64 frames: a fixed sleep after each block
        // fell behind the clock wherever rendering is slow (ThreadSanitizer), and the clicks
        // of beats already past the rendered frames pile up at the start of a block
        const auto start = std::chrono::steady_clock::now();
        for (int64_t k = 1; ! done.load(); ++k)
        {
            engine.getNextAudioBlock (juce::AudioSourceChannelInfo (out));
            for (int i = 0; i < 64; ++i)
                if (out.getSample (0, i) == 1.0f)
                    ++onsets;
            std::this_thread::sleep_until (start + k * std::chrono::microseconds (1333)); // 64 frames at 48 kHz
        }
    });

    // 200 beat changes 10 ms apart, two datagrams each
    UdpPeer sender;
    constexpr int changes = 200;
    for (int i = 0; i < changes; ++i)
    {
        for (int repeat = 0; repeat < 2; ++repeat)
            ASSERT_TRUE (sender.send ("127.0.0.1", port, datagram (1, fixmap ({ { "Deck", { 1 } }, { "Beat", { (uint8_t) (i % 4 + 1) } } }))));
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    EXPECT_TRUE (waitUntil ([&] { return tracker->beatRing().latestBeat (1) == (changes - 1) % 4 + 1 && decks->copy (0).beat == (changes - 1) % 4 + 1; }, 10000));
    // the last clicks are placed a block or two after their arrival
    waitUntil ([&] { return onsets.load() >= changes; }, 2000);

    done = true;
    audio.join();
    receiver.stop();
    EXPECT_GE (onsets.load(), changes / 2);
    EXPECT_LE (onsets.load(), changes);
}
