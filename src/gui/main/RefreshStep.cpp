/*
 * Builds one frame per call from state owned elsewhere. For each of the two decks it copies the
 * slots, turns their UTF-8 texts into strings, derives the cache file name from the title and
 * passes it to that deck's own loader. Only the loaders carry anything over between ticks.
 * Transfers are consulted last, since a deck's percent matters only once its loader has no
 * vertices to give.
 */
#include "RefreshStep.h"

#include "platform/ThreadContract.h"
#include "waveform/CacheFileName.h"

RefreshStep::RefreshStep (std::shared_ptr<const DeckSlots> decks,
                          std::shared_ptr<const MetaSlots> metas,
                          const std::vector<juce::File>& waveformFolders)
    : deckStates (std::move (decks)),
      trackInfos (std::move (metas)),
      loaders { WaveformLoader (waveformFolders), WaveformLoader (waveformFolders) }
{
    TVL_ASSERT_MESSAGE_THREAD
}

RefreshStep::Frame RefreshStep::next (bool fileCompleted, const FileTransfers& transfers, double now)
{
    TVL_ASSERT_MESSAGE_THREAD
    const auto text = [] (const std::string& bytes) { return juce::String (juce::CharPointer_UTF8 (bytes.c_str())); };
    Frame frame;
    std::array<std::string, 2> shownTransfers;

    for (std::size_t i = 0; i < 2; ++i)
    {
        // whole copies: the receiver may be replacing the slots right now
        const auto meta = trackInfos->copy (i);
        auto& deck = frame.decks[i];
        deck.state = deckStates->copy (i);
        deck.title = text (meta.title);
        deck.artist = text (meta.artist);
        deck.album = text (meta.album);

        const auto name = cacheFileNameFor (meta.title);
        loaders[i].load (name, fileCompleted);
        deck.vertices = loaders[i].vertices();

        if (deck.vertices == nullptr)
        {
            if (const auto arriving = transfers.active (name.toRawUTF8(), now))
            {
                deck.transferPercent = arriving->percent();
                // Recorded only for a deck still without a waveform, so a file arriving again for
                // a deck that already has one is not excluded from the count below.
                shownTransfers[i] = name.toStdString();
            }
        }
    }

    frame.otherTransfers = transfers.activeCount (now, { shownTransfers[0], shownTransfers[1] });
    return frame;
}
