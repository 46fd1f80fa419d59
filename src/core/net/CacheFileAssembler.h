#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/** One accepted chunk of a cache file. */
struct FileChunk
{
    uint64_t index = 0;
    juce::MemoryBlock data;
};

/** The reassembly record of one cache file. */
struct PendingFile
{
    uint64_t totalSize = 0;        // as announced by the latest chunk
    uint64_t receivedBytes = 0;    // sum of the payloads in `chunks`
    std::vector<FileChunk> chunks; // in order of arrival, no index twice
    std::unordered_set<uint64_t> heldIndices;
    uint64_t lastTouched = 0;
};

/** Reassembles cache files from chunk datagrams (type 3) and stores each completed file
    in its cache folder. Runs on the receiver thread alone.

    Chunk datagram: type byte 3, 32-byte name (up to the first zero byte), 8-byte total
    size and 4-byte chunk index (little-endian), then the payload. A file is complete when
    the payloads of its distinct chunk indices add up to the announced total size; it is
    written under its name, then the record is dropped.

    What a sender can make it hold is bounded: chunks for a total over `maxBytes`, and
    names that are not one plain file name, are dropped; when the records would pass
    `maxBytes` of payload, `maxChunks` chunks or `maxRecords` records, the least recently
    touched ones go first. The chunk cap bounds a flood of tiny or empty chunks.
*/
class CacheFileAssembler
{
public:
    struct Limits
    {
        std::size_t maxBytes = std::size_t { 64 } * 1024 * 1024;
        std::size_t maxRecords = 64;
        std::size_t maxChunks = 128 * 1024;
    };

    static constexpr std::size_t headerSize = 45;
    static constexpr std::size_t nameSize = 32;

    explicit CacheFileAssembler (juce::File cacheFolder);
    CacheFileAssembler (juce::File cacheFolder, Limits limits);

    enum class Result
    {
        dropped,  // not a usable chunk: nothing held
        held,     // kept; the file is not complete yet
        stored,   // the file is complete and now on disk
        notStored // complete, but a file of that name exists or the write failed; still held
    };

    Result handleChunk (const uint8_t* datagram, std::size_t size);

    /** True when `name` can name a file inside the cache folder and nowhere else. */
    static bool isPlainFileName (const std::string& name);

    std::size_t pendingCount() const noexcept { return pendingFiles.size(); }
    std::size_t heldBytes() const noexcept { return totalBytes; }
    std::size_t heldChunks() const noexcept { return totalChunks; }
    bool isPending (const std::string& name) const { return pendingFiles.count (name) != 0; }

private:
    Result complete (const std::string& name, PendingFile& file);
    void makeRoomFor (std::size_t bytes, const std::string& keep);
    void erase (std::unordered_map<std::string, PendingFile>::iterator it);

    juce::File cacheFolder;
    Limits limits;
    std::unordered_map<std::string, PendingFile> pendingFiles;
    std::size_t totalBytes = 0;
    std::size_t totalChunks = 0;
    uint64_t touchCounter = 0;
};
