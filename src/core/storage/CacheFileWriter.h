#pragma once

#include "FileBuffer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/** One accepted chunk of a cache file. */
struct FileChunk
{
    uint64_t index = 0;
    juce::MemoryBlock data;
};

/** A finished cache file on its way to the disk: its bytes in one buffer (filled in chunks of
    `slotSize`), or as its chunks in index order. */
struct FinishedFile
{
    juce::File target;
    std::string name; // as its chunks named it
    uint64_t totalSize = 0;
    FileBuffer bytes;
    std::size_t slotSize = 0;
    std::vector<FileChunk> chunks;
};

/** Writes finished cache files on a thread of its own, so that the receiver never waits for
    the disk: the first write and flush of a 16 MiB file takes 50-60 ms, and every datagram
    behind it, beat changes included, would wait in the socket meanwhile.

    The queue is bounded in files and bytes. A file that does not fit is dropped at once
    (the receiver is never held up), counted, and reported on standard error by the writer
    thread. A file whose name exists by the time it is written is left alone, as the
    receiver leaves one it finds there; that one and a file whose write failed come back
    whole through takeBackUnwritten(), so the receiver holds them as before and stores them
    once another chunk of the name arrives. Buffers of written files come back through
    takeBackBuffer() for the next file. */
class CacheFileWriter
{
public:
    struct Limits
    {
        std::size_t maxFiles = 8;
        std::size_t maxBytes = std::size_t { 128 } * 1024 * 1024;
    };

    CacheFileWriter();
    explicit CacheFileWriter (Limits limits);
    /** Writes what is queued, then ends the thread. */
    ~CacheFileWriter();

    CacheFileWriter (const CacheFileWriter&) = delete;
    CacheFileWriter& operator= (const CacheFileWriter&) = delete;

    /** Queues a file. False when the queue is full: the file is dropped. Takes a short lock only. */
    bool submit (FinishedFile file);

    /** A buffer of a written file, to fill again; empty when none is back. Never waits. */
    FileBuffer takeBackBuffer();

    /** A file that was not written (its name existed by then, or the write failed). Never waits. */
    std::optional<FinishedFile> takeBackUnwritten();

    /** Called on the writer thread after each file is on disk. Set before the first submit. */
    std::function<void()> onWritten;

    /** While the returned lock is held, the writer writes nothing (tests: the receiver's
        work must not wait for it). */
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex> (gate); }

    /** Waits until every queued file has been written or given up. */
    void waitUntilIdle();

    uint64_t writtenCount() const noexcept { return written.load(); }
    uint64_t droppedCount() const noexcept { return dropped.load(); }
    uint64_t failedCount() const noexcept { return failed.load(); }

private:
    struct Job
    {
        FinishedFile file;
        std::size_t size = 0;
    };

    void run();
    bool write (const FinishedFile& file);

    Limits limits;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job> queue;
    std::size_t queuedBytes = 0;
    bool busy = false;
    bool stopping = false;
    std::vector<FileBuffer> returned;
    std::vector<FinishedFile> unwritten;
    std::vector<juce::String> dropReports; // names of dropped files, for the writer thread to report
    std::atomic<uint64_t> written { 0 }, dropped { 0 }, failed { 0 };
    std::mutex gate;
    std::thread thread;
};
