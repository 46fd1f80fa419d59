#include "RefreshStep.h"

#include "waveform/CacheFileName.h"

RefreshStep::RefreshStep (std::shared_ptr<const DeckSlots> decks,
                          std::shared_ptr<const MetaSlots> metas,
                          const std::vector<juce::File>& waveformFolders)
    : deckStates (std::move (decks)),
      trackInfos (std::move (metas)),
      loaders { WaveformLoader (waveformFolders), WaveformLoader (waveformFolders) }
{
}

RefreshStep::Frame RefreshStep::next (bool fileCompleted)
{
    const auto text = [] (const std::string& bytes) { return juce::String (juce::CharPointer_UTF8 (bytes.c_str())); };
    Frame frame;

    for (std::size_t i = 0; i < 2; ++i)
    {
        // whole copies: the receiver may be replacing the slots right now
        const auto meta = trackInfos->copy (i);
        auto& deck = frame.decks[i];
        deck.state = deckStates->copy (i);
        deck.title = text (meta.title);
        deck.artist = text (meta.artist);
        deck.album = text (meta.album);

        loaders[i].load (cacheFileNameFor (meta.title), fileCompleted);
        deck.vertices = loaders[i].vertices();
    }

    return frame;
}
