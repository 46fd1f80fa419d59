/*
 * Takes finished files from the caller into a bounded queue and writes them one at a time on its
 * own thread. submit() and run() share the queue, byte count and flags under `lock`, while write()
 * holds `gate` instead during the disk work. `changed` wakes the writer for new work and waiters
 * for finished work. Each job ends either in `unwritten`, with the whole file, or in `returned`,
 * with its buffer if it had one.
 */
#include "CacheFileWriter.h"

#include "platform/AtomicFile.h"

#include <cstdio>

CacheFileWriter::CacheFileWriter() : CacheFileWriter (Limits {}) {}

// `thread` is declared last, so the members run() uses exist before it starts.
CacheFileWriter::CacheFileWriter (Limits l) : limits (l), thread ([this] { run(); }) {}

CacheFileWriter::~CacheFileWriter()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Set under the lock, or the writer could miss it between testing its condition and going
        // to sleep.
        stopping = true;
    }

    changed.notify_all();
    thread.join();
}

bool CacheFileWriter::submit (FinishedFile file)
{
    Job job;
    // Measured before the move below, which leaves the file's buffer with size 0.
    job.size = file.bytes.size();
    for (const auto& chunk : file.chunks)
        job.size += chunk.data.getSize();
    job.file = std::move (file);
    bool fits = false;

    {
        const std::lock_guard<std::mutex> guard (lock);

        // the file being written counts as waiting; a file larger than the whole allowance
        // still goes when nothing else waits
        const auto waiting = queue.size() + (busy ? 1u : 0u);
        // With the default limits, 100 MiB waiting plus a 40 MiB file is refused, as is a ninth
        // file; a 200 MiB file passes when nothing waits.
        fits = waiting < limits.maxFiles && (waiting == 0 || queuedBytes + job.size <= limits.maxBytes);

        if (! fits)
        {
            ++dropped;

            if (dropReports.size() < limits.maxFiles)
                dropReports.push_back (job.file.target.getFileName());
        }
        else
        {
            queuedBytes += job.size;
            queue.push_back (std::move (job));
        }
    }

    changed.notify_all();
    return fits;
}

std::optional<FinishedFile> CacheFileWriter::takeBackUnwritten()
{
    // A busy lock looks the same as nothing to return, so the caller has to ask again later.
    std::unique_lock<std::mutex> guard (lock, std::try_to_lock);

    if (! guard.owns_lock() || unwritten.empty())
        return std::nullopt;

    auto file = std::move (unwritten.back());
    unwritten.pop_back();
    return file;
}

FileBuffer CacheFileWriter::takeBackBuffer()
{
    std::unique_lock<std::mutex> guard (lock, std::try_to_lock);

    if (! guard.owns_lock() || returned.empty())
        return {};

    auto buffer = std::move (returned.back());
    returned.pop_back();
    return buffer;
}

void CacheFileWriter::waitUntilIdle()
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return queue.empty() && ! busy && dropReports.empty(); });
}

void CacheFileWriter::run()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] { return stopping || ! queue.empty() || ! dropReports.empty(); });

        if (! dropReports.empty())
        {
            const auto names = std::move (dropReports);
            dropReports.clear();
            const auto behind = queue.size();
            guard.unlock();

            for (const auto& name : names)
                std::fprintf (stderr, "Cache file %s dropped: %zu files still wait to be written\n", name.toRawUTF8(), behind);

            std::fflush (stderr);
            guard.lock();
            changed.notify_all();
            continue;
        }

        if (queue.empty())
            return; // stopping, and everything is written

        auto job = std::move (queue.front());
        queue.pop_front();
        // Set under the same lock as the pop, so no other thread sees the job neither queued nor
        // busy.
        busy = true;
        guard.unlock();

        const auto ok = write (job.file);

        // Runs while `busy` is still set, so waitUntilIdle() returns after the callback; calling
        // it from inside the callback would never end.
        if (ok && onWritten)
            onWritten();

        guard.lock();
        queuedBytes -= job.size;
        busy = false;

        if (! ok)
            unwritten.push_back (std::move (job.file));
        else if (! job.file.bytes.empty())
            returned.push_back (std::move (job.file.bytes));

        changed.notify_all();
    }
}

bool CacheFileWriter::write (const FinishedFile& file)
{
    const std::lock_guard<std::mutex> held (gate);

    // left alone, as the receiver leaves one it finds: the same name came twice meanwhile
    if (file.target.exists())
        return false;

    file.target.getParentDirectory().createDirectory();
    bool ok = false;

    if (file.chunks.empty())
    {
        ok = replaceFileAtomically (file.target, file.bytes.data(), file.bytes.size());
    }
    else
    {
        // one buffered stream: the same bytes as one joined block, without a second copy
        ok = replaceFileAtomically (file.target, [&file] (juce::OutputStream& out) {
            for (const auto& chunk : file.chunks)
                if (chunk.data.getSize() > 0 && ! out.write (chunk.data.getData(), chunk.data.getSize()))
                    return false;

            return true;
        });
    }

    if (ok)
    {
        ++written;
    }
    else
    {
        // A target that already existed returned above and is not counted as failed.
        ++failed;
        std::fprintf (stderr, "Cache file %s could not be written\n", file.target.getFullPathName().toRawUTF8());
        std::fflush (stderr);
    }

    return ok;
}
