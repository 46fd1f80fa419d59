#pragma once

#include "FileTransfers.h"
#include "platform/ThreadContract.h"
#include "storage/CacheFileWriter.h"
#include "storage/FileBuffer.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/** The reassembly record of one cache file.

    Its chunks are held one of two ways. Placed: while every chunk so far has one payload
    size S (the last one of the file may be shorter), each is copied to index * S in a buffer
    of the announced total, which then is the file. Loose: each chunk in a block of its own,
    joined in index order at the end. A record starts placed where it can and turns loose for
    good at the first chunk that does not fit, or when the total changes.
*/
struct PendingFile
{
    uint64_t totalSize = 0;        // as announced by the latest chunk
    uint64_t receivedBytes = 0;    // sum of the payloads held, placed and loose
    std::vector<FileChunk> chunks; // loose, in order of arrival, no index twice
    std::unordered_set<uint64_t> heldIndices; // of the loose chunks
    uint64_t lastTouched = 0;
    double lastArrival = 0.0; // monotonic seconds of its latest chunk, as handed in

    FileBuffer placed;                  // of size totalSize while placed, else empty
    std::size_t slotSize = 0;           // S
    std::vector<uint64_t> placedSlots;  // one bit per slot of the buffer
    std::size_t placedChunks = 0;

    bool isPlaced() const noexcept { return ! placed.empty(); }
    std::size_t chunkCount() const noexcept { return placedChunks + chunks.size(); }
};

/** Reassembles cache files from chunk datagrams (type 3) and hands each completed file to
    the writer, which stores it in the cache folder. Runs on the receiver thread alone.

    Chunk datagram: type byte 3, 32-byte name (up to the first zero byte), 8-byte total
    size and 4-byte chunk index (little-endian), then the payload. A file is complete when
    the payloads of its distinct chunk indices add up to the announced total size; it is
    handed to the writer under its name, then the record is dropped.

    What a sender can make it hold is bounded: chunks for a total over `maxBytes`, and
    names that are not one plain file name, are dropped; when the records would pass
    `maxBytes` of payload, `maxChunks` chunks or `maxRecords` records, the least recently
    touched ones go first. The chunk cap bounds a flood of tiny or empty chunks.

    A placed record's buffer counts in full against `maxBytes`, and so does the spare: the
    largest buffer so far, kept for the next file (or prepared ahead), so that a burst of
    chunks lands in pages faulted in already. A buffer is only taken where it fits beside what
    is held; when room is needed, the spare goes and buffers turn loose (least recently
    touched first) before any record is dropped: so the same records are dropped, at the
    same moments, as if every chunk were held loose.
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

    static constexpr std::size_t headerSize = 45; // ChunkHeader::size
    static constexpr std::size_t nameSize = 32;

    CacheFileAssembler (juce::File cacheFolder, CacheFileWriter& writer);
    CacheFileAssembler (juce::File cacheFolder, CacheFileWriter& writer, Limits limits);

    enum class Result
    {
        dropped,  // not a usable chunk: nothing held
        held,     // kept; the file is not complete yet
        stored,    // the file is complete and handed to the writer
        notStored, // complete, but a file of that name exists or the folder cannot be made; still held
        writerFull // complete, but the writer is too far behind: dropped (it counts and reports it)
    };

    /** `arrivalTime` (monotonic seconds) is only kept as the record's latest arrival. */
    Result handleChunk (const uint8_t* datagram, std::size_t size, double arrivalTime = 0.0);

    /** Where the payload of the chunk expected next can be received straight to: the slot
        after the one filled last, in the buffer filled last, while that slot is empty. A
        burst of chunks in order then costs no copy of its own. Valid until the next call of
        a member that is not const. */
    struct Landing
    {
        uint8_t* data = nullptr; // none when null
        std::size_t size = 0;
    };

    Landing landing() const;

    /** For a datagram of `size` bytes received with its first headerSize bytes at `header`
        and the rest into landing(): handles it as handleChunk would, when it is the chunk
        expected there and exactly fills the landing. Otherwise it does nothing and returns
        nothing; the datagram must then be joined up and handed to handleChunk. */
    std::optional<Result> handleLanded (const uint8_t* header, std::size_t size, double arrivalTime = 0.0);

    /** Makes the spare at least `bytes` large, where that fits under the byte cap. Its
        pages are faulted in by prepareSome(): a file up to that size then costs no faults. */
    void prepare (std::size_t bytes);

    /** Takes back from the writer the buffers of files it has written (as the spare for the
        next file) and the files it did not write (their name existed by then, or the write
        failed): those are held again as complete records, so the next chunk of the name
        stores them, as it does for a file whose name exists at completion. */
    void takeBackFromWriter();

    /** Faults in the next pages of the spare (up to a huge page's worth, the time of one
        fault); true while some are left. Fresh pages can take several microseconds each, so
        the receiver does this a step at a time, looking at its socket in between. */
    bool prepareSome();

    /** True when `name` can name a file inside the cache folder and nowhere else. */
    static bool isPlainFileName (const std::string& name);

    std::size_t pendingCount() const noexcept { return pendingFiles.size(); }
    /** What counts against the byte cap: loose payload, the buffers of placed records and the spare. */
    std::size_t heldBytes() const noexcept { return totalBytes; }
    std::size_t spareBytes() const noexcept { return spare.capacity(); }
    std::size_t heldChunks() const noexcept { return totalChunks; }
    bool isPending (const std::string& name) const { return pendingFiles.count (name) != 0; }

    /** The records held, the most recently touched first, as the window is shown them.
        Allocates nothing; walks every record. */
    FileTransfers transfers() const noexcept;

    /** Counts that move when a record starts or goes, and with every chunk a record takes
        (duplicates too): a watcher compares them to see whether transfers() changed. */
    uint64_t recordChanges() const noexcept { return recordChangeCount; }
    uint64_t touches() const noexcept { return touchCounter; }

    /** The receiver's run has ended; the next one's thread takes over. */
    void releaseReceiverThread() noexcept { receiverThread.release(); }

private:
    Result accept (const std::string& name, PendingFile& file, uint64_t index, const uint8_t* payload, std::size_t payloadSize);
    Result complete (const std::string& name, PendingFile& file);
    void holdAgain (FinishedFile finished);
    void makeRoomFor (std::size_t bytes, const std::string& keep);
    static bool holds (const PendingFile& file, uint64_t index);
    static bool fitsLayout (const PendingFile& file, uint64_t index, std::size_t payloadSize);
    void startPlacing (PendingFile& file, uint64_t index, std::size_t payloadSize);
    void turnLoose (PendingFile& file);
    void recycle (FileBuffer buffer);
    void erase (std::unordered_map<std::string, PendingFile>::iterator it);

    juce::File cacheFolder;
    CacheFileWriter& writer;
    Limits limits;
    std::unordered_map<std::string, PendingFile> pendingFiles;
    std::string landingName; // the record filled last, and the index after its last chunk
    uint64_t landingIndex = 0;
    FileBuffer spare;
    std::size_t spareFaultedIn = 0; // from its start, by prepareSome()
    std::size_t totalBytes = 0;
    std::size_t totalChunks = 0;
    uint64_t touchCounter = 0;
    uint64_t recordChangeCount = 0;
    OneThread receiverThread;
};
