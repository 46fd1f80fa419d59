#include "CacheFileAssembler.h"

#include "protocol/ChunkHeader.h"
#include "protocol/DatagramType.h"

#include <algorithm>
#include <array>
#include <cstring>

static_assert (CacheFileAssembler::headerSize == ChunkHeader::size && CacheFileAssembler::nameSize == ChunkHeader::nameSize);

CacheFileAssembler::CacheFileAssembler (juce::File folder, CacheFileWriter& w)
    : CacheFileAssembler (std::move (folder), w, Limits {})
{
}

CacheFileAssembler::CacheFileAssembler (juce::File folder, CacheFileWriter& w, Limits l)
    : cacheFolder (std::move (folder)),
      writer (w),
      limits (l)
{
}

bool CacheFileAssembler::isPlainFileName (const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;

    for (const auto c : name)
    {
        const auto byte = static_cast<unsigned char> (c);

        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f)
            return false;
    }

    // The name must survive the trip through JUCE's text unchanged: an overlong UTF-8
    // sequence would otherwise turn into a separator in the path.
    if (! juce::CharPointer_UTF8::isValidString (name.data(), static_cast<int> (name.size())))
        return false;

    const auto text = juce::String::fromUTF8 (name.data(), static_cast<int> (name.size()));
    return text.toStdString() == name && ! text.containsAnyOf ("/\\");
}

CacheFileAssembler::Result CacheFileAssembler::handleChunk (const uint8_t* datagram, std::size_t size, double arrivalTime)
{
    receiverThread.check();

    if (datagram == nullptr || size < headerSize || static_cast<int8_t> (datagram[0]) != static_cast<int8_t> (DatagramType::fileChunk))
        return Result::dropped;

    const auto header = ChunkHeader::read (datagram);
    const std::string name (header.name);
    const auto totalSize = header.totalSize;
    const auto index = static_cast<uint64_t> (header.index);
    const auto* payload = datagram + headerSize;
    const auto payloadSize = size - headerSize;

    if (! isPlainFileName (name) || totalSize > limits.maxBytes)
        return Result::dropped;

    auto it = pendingFiles.find (name);

    if (it == pendingFiles.end())
    {
        makeRoomFor (payloadSize, {});

        if (pendingFiles.size() >= limits.maxRecords)
            return Result::dropped;

        it = pendingFiles.emplace (name, PendingFile {}).first;
        ++recordChangeCount;
    }

    auto& file = it->second;
    file.totalSize = totalSize;
    file.lastTouched = ++touchCounter;
    file.lastArrival = arrivalTime;

    // A buffer is laid out for the total it was taken for.
    if (file.isPlaced() && file.placed.size() != totalSize)
        turnLoose (file);

    return accept (name, file, index, payload, payloadSize);
}

CacheFileAssembler::Result CacheFileAssembler::accept (const std::string& name, PendingFile& file, uint64_t index,
                                                       const uint8_t* payload, std::size_t payloadSize)
{
    // The first copy of an index stays; later copies, even with other bytes, are ignored.
    if (! holds (file, index))
    {
        if (file.isPlaced() && ! fitsLayout (file, index, payloadSize))
            turnLoose (file);

        if (! file.isPlaced() && file.chunkCount() == 0)
            startPlacing (file, index, payloadSize);

        // A placed chunk lands in memory already counted.
        const auto newBytes = file.isPlaced() ? std::size_t { 0 } : payloadSize;
        makeRoomFor (newBytes, name);

        if (totalBytes + newBytes > limits.maxBytes || totalChunks + 1 > limits.maxChunks)
        {
            if (file.isPlaced() && file.placedChunks == 0)
                turnLoose (file);

            return Result::dropped;
        }

        if (file.isPlaced())
        {
            auto* slot = file.placed.data() + index * file.slotSize;

            // a landed payload is in its place already
            if (slot != payload)
                std::memcpy (slot, payload, payloadSize);

            file.placedSlots[index / 64] |= uint64_t { 1 } << (index % 64);
            ++file.placedChunks;
            landingName = name;
            landingIndex = index + 1;
        }
        else
        {
            file.chunks.push_back ({ index, juce::MemoryBlock (payload, payloadSize) });
            file.heldIndices.insert (index);
            totalBytes += payloadSize;
        }

        file.receivedBytes += payloadSize;
        ++totalChunks;
    }

    if (file.receivedBytes != file.totalSize)
        return Result::held;

    return complete (name, file);
}

CacheFileAssembler::Landing CacheFileAssembler::landing() const
{
    if (landingName.empty())
        return {};

    const auto it = pendingFiles.find (landingName);

    if (it == pendingFiles.end() || ! it->second.isPlaced())
        return {};

    const auto& file = it->second;
    const auto total = file.placed.size();
    const auto offset = landingIndex * file.slotSize;

    if (offset >= total || holds (file, landingIndex))
        return {};

    return { file.placed.data() + offset, std::min (file.slotSize, static_cast<std::size_t> (total - offset)) };
}

std::optional<CacheFileAssembler::Result> CacheFileAssembler::handleLanded (const uint8_t* header, std::size_t size, double arrivalTime)
{
    receiverThread.check();
    const auto expected = landing();

    if (header == nullptr || expected.data == nullptr || size != headerSize + expected.size
        || static_cast<int8_t> (header[0]) != static_cast<int8_t> (DatagramType::fileChunk))
        return std::nullopt;

    // The same name (the field ends at its first zero byte, or is full), the same total and
    // the index expected: then it is the chunk whose slot the payload went to.
    const auto head = ChunkHeader::read (header);

    if (head.name != landingName)
        return std::nullopt;

    auto& file = pendingFiles.find (landingName)->second;

    if (head.totalSize != file.placed.size() || head.index != landingIndex)
        return std::nullopt;

    // As handleChunk would: the total is the one the buffer was taken for and the chunk fits
    // its slot, so the buffer holding the payload stays where it is until it is placed.
    file.totalSize = file.placed.size();
    file.lastTouched = ++touchCounter;
    file.lastArrival = arrivalTime;
    const auto name = landingName;
    return accept (name, file, landingIndex, expected.data, expected.size);
}

bool CacheFileAssembler::holds (const PendingFile& file, uint64_t index)
{
    if (! file.isPlaced())
        return file.heldIndices.count (index) != 0;

    return index / 64 < file.placedSlots.size() && (file.placedSlots[index / 64] >> (index % 64) & 1) != 0;
}

bool CacheFileAssembler::fitsLayout (const PendingFile& file, uint64_t index, std::size_t payloadSize)
{
    const auto total = static_cast<uint64_t> (file.placed.size());
    const auto slot = static_cast<uint64_t> (file.slotSize);
    const auto offset = index * slot; // index < 2^32, slot <= total <= maxBytes: no overflow

    // Every slot holds S bytes, the last one what is left of the total.
    return offset < total && payloadSize == std::min (slot, total - offset);
}

void CacheFileAssembler::startPlacing (PendingFile& file, uint64_t index, std::size_t payloadSize)
{
    const auto total = file.totalSize;

    // A file of one chunk completes at once; a chunk with no bytes says nothing of the layout;
    // and a file of more slots than the chunk cap could never complete.
    if (payloadSize == 0 || total <= payloadSize)
        return;

    const auto slots = (total + payloadSize - 1) / payloadSize;

    if (slots > limits.maxChunks || index * payloadSize + payloadSize > total)
        return;

    // The spare, when large enough, is already counted; fresh memory is taken only where it
    // fits beside what is held: it never pushes anything out.
    FileBuffer buffer;

    if (spare.capacity() >= total)
    {
        totalBytes -= spare.capacity();
        buffer = std::move (spare);
    }
    else
    {
        if (totalBytes + total > limits.maxBytes)
            return;

        buffer = FileBuffer (static_cast<std::size_t> (total));

        if (buffer.empty() || totalBytes + buffer.capacity() > limits.maxBytes)
            return;
    }

    buffer.resize (static_cast<std::size_t> (total));
    file.placed = std::move (buffer);
    file.slotSize = payloadSize;
    file.placedSlots.assign (static_cast<std::size_t> ((slots + 63) / 64), 0);
    file.placedChunks = 0;
    totalBytes += file.placed.capacity();
}

void CacheFileAssembler::recycle (FileBuffer buffer)
{
    totalBytes -= buffer.capacity();

    // The largest buffer so far stays for the next file, where the cap allows: its pages are
    // faulted in already wherever that file reached.
    if (buffer.capacity() > spare.capacity() && totalBytes - spare.capacity() + buffer.capacity() <= limits.maxBytes)
    {
        totalBytes = totalBytes - spare.capacity() + buffer.capacity();
        spare = std::move (buffer);
        spareFaultedIn = 0; // what the file left untouched is faulted in when idle
    }
}

void CacheFileAssembler::prepare (std::size_t bytes)
{
    receiverThread.check();

    if (spare.capacity() < bytes)
    {
        const auto others = totalBytes - spare.capacity();

        if (others + bytes > limits.maxBytes)
            return;

        FileBuffer fresh (bytes);

        if (fresh.empty() || others + fresh.capacity() > limits.maxBytes)
            return;

        spare = std::move (fresh);
        spareFaultedIn = 0;
        totalBytes = others + spare.capacity();
    }
}

bool CacheFileAssembler::prepareSome()
{
    receiverThread.check();

    if (spareFaultedIn >= spare.capacity())
        return false;

    spare.prefault (spareFaultedIn, FileBuffer::hugePageSize);
    spareFaultedIn += FileBuffer::hugePageSize;
    return spareFaultedIn < spare.capacity();
}

void CacheFileAssembler::turnLoose (PendingFile& file)
{
    if (! file.isPlaced())
        return;

    const auto total = file.placed.size();

    for (std::size_t word = 0; word < file.placedSlots.size(); ++word)
    {
        for (auto bits = file.placedSlots[word]; bits != 0; bits &= bits - 1)
        {
            const auto index = static_cast<uint64_t> (word * 64 + static_cast<std::size_t> (__builtin_ctzll (bits)));
            const auto offset = static_cast<std::size_t> (index) * file.slotSize;
            const auto size = std::min (file.slotSize, total - offset);
            file.chunks.push_back ({ index, juce::MemoryBlock (file.placed.data() + offset, size) });
            file.heldIndices.insert (index);
        }
    }

    totalBytes += static_cast<std::size_t> (file.receivedBytes);
    recycle (std::move (file.placed));
    file.placedSlots.clear();
    file.placedChunks = 0;
    file.slotSize = 0;
}

CacheFileAssembler::Result CacheFileAssembler::complete (const std::string& name, PendingFile& file)
{
    // Only look-ups here: the writing is the writer's.
    cacheFolder.createDirectory();

    const auto target = cacheFolder.getChildFile (juce::String::fromUTF8 (name.data(), static_cast<int> (name.size())));

    // A file of that name is left alone; the record stays, so it is written once that
    // file has gone and another chunk of the name arrives. So does one whose folder cannot be made.
    if (target.exists() || ! cacheFolder.isDirectory() || target.getParentDirectory() != cacheFolder)
        return Result::notStored;

    // what the record held leaves the counts here, as erase() would; the bytes go to the writer
    FinishedFile finished;
    finished.target = target;
    finished.name = name;
    finished.totalSize = file.totalSize;
    totalChunks -= file.chunkCount();
    file.placedChunks = 0;

    if (file.isPlaced())
    {
        // Complete and placed: the slots tile the buffer, which is the file. It comes back
        // through takeBackFromWriter() once written.
        totalBytes -= file.placed.capacity();
        finished.bytes = std::move (file.placed);
        finished.slotSize = file.slotSize;
    }
    else
    {
        totalBytes -= static_cast<std::size_t> (file.receivedBytes);
        std::sort (file.chunks.begin(), file.chunks.end(), [] (const FileChunk& a, const FileChunk& b) { return a.index < b.index; });
        finished.chunks = std::move (file.chunks);
        file.chunks.clear();
    }

    file.receivedBytes = 0;
    const auto queued = writer.submit (std::move (finished));
    erase (pendingFiles.find (name));
    return queued ? Result::stored : Result::writerFull;
}

void CacheFileAssembler::takeBackFromWriter()
{
    receiverThread.check();

    for (auto buffer = writer.takeBackBuffer(); ! buffer.empty(); buffer = writer.takeBackBuffer())
    {
        totalBytes += buffer.capacity();
        recycle (std::move (buffer));
    }

    for (auto file = writer.takeBackUnwritten(); file.has_value(); file = writer.takeBackUnwritten())
        holdAgain (std::move (*file));
}

void CacheFileAssembler::holdAgain (FinishedFile finished)
{
    // a newer transfer of the name is under way: it is the one that counts
    if (pendingFiles.count (finished.name) != 0)
        return;

    const auto bytes = finished.chunks.empty() ? finished.bytes.capacity() : static_cast<std::size_t> (finished.totalSize);
    const auto slots = finished.chunks.empty() && finished.slotSize > 0 ? (finished.totalSize + finished.slotSize - 1) / finished.slotSize : 0;
    const auto chunks = finished.chunks.empty() ? static_cast<std::size_t> (slots) : finished.chunks.size();

    // as a record that was never handed over, within the caps, the oldest ones going first
    makeRoomFor (0, {});

    if (pendingFiles.size() >= limits.maxRecords || totalBytes + bytes > limits.maxBytes || totalChunks + chunks > limits.maxChunks)
        return;

    auto& file = pendingFiles[finished.name];
    file.totalSize = finished.totalSize;
    file.receivedBytes = finished.totalSize;
    file.lastTouched = ++touchCounter;

    if (finished.chunks.empty())
    {
        file.placed = std::move (finished.bytes);
        file.slotSize = finished.slotSize;
        file.placedSlots.assign (static_cast<std::size_t> ((slots + 63) / 64), 0);

        for (uint64_t index = 0; index < slots; ++index)
            file.placedSlots[index / 64] |= uint64_t { 1 } << (index % 64);

        file.placedChunks = static_cast<std::size_t> (slots);
    }
    else
    {
        for (const auto& chunk : finished.chunks)
            file.heldIndices.insert (chunk.index);

        file.chunks = std::move (finished.chunks);
    }

    totalBytes += bytes;
    totalChunks += chunks;
    ++recordChangeCount;
}

void CacheFileAssembler::makeRoomFor (std::size_t bytes, const std::string& keep)
{
    for (;;)
    {
        const bool tooManyRecords = keep.empty() && pendingFiles.size() >= limits.maxRecords;
        const bool tooManyBytes = totalBytes + bytes > limits.maxBytes;
        const bool tooManyChunks = totalChunks + 1 > limits.maxChunks;

        if (! tooManyRecords && ! tooManyBytes && ! tooManyChunks)
            return;

        // Short of bytes alone, the spare goes first, then buffers turn loose: each then counts
        // only what it holds, as every record did before buffers, and no record goes that
        // would not have then.
        if (! tooManyRecords && ! tooManyChunks)
        {
            if (! spare.empty())
            {
                totalBytes -= spare.capacity();
                spare.reset();
                continue;
            }

            PendingFile* oldestPlaced = nullptr;

            for (auto& [name, file] : pendingFiles)
                if (file.isPlaced() && (oldestPlaced == nullptr || file.lastTouched < oldestPlaced->lastTouched))
                    oldestPlaced = &file;

            if (oldestPlaced != nullptr)
            {
                turnLoose (*oldestPlaced);
                continue;
            }
        }

        auto oldest = pendingFiles.end();

        for (auto it = pendingFiles.begin(); it != pendingFiles.end(); ++it)
            if (it->first != keep && (oldest == pendingFiles.end() || it->second.lastTouched < oldest->second.lastTouched))
                oldest = it;

        if (oldest == pendingFiles.end())
            return;

        erase (oldest);
    }
}

void CacheFileAssembler::erase (std::unordered_map<std::string, PendingFile>::iterator it)
{
    if (it == pendingFiles.end())
        return;

    auto& file = it->second;
    totalChunks -= file.chunkCount();

    if (it->first == landingName)
        landingName.clear();

    if (file.isPlaced())
        recycle (std::move (file.placed));
    else
        totalBytes -= static_cast<std::size_t> (file.receivedBytes);

    pendingFiles.erase (it);
    ++recordChangeCount;
}

FileTransfers CacheFileAssembler::transfers() const noexcept
{
    using Entry = std::unordered_map<std::string, PendingFile>::value_type;
    std::array<const Entry*, FileTransfers::maxListed> newest {};
    std::size_t kept = 0;
    FileTransfers t;

    const auto leaveOut = [&t] (const Entry& entry) {
        t.unlistedLatest = t.unlistedCount == 0 ? entry.second.lastArrival : std::max (t.unlistedLatest, entry.second.lastArrival);
        ++t.unlistedCount;
    };

    // the newest few by touch, kept sorted newest first: no allocation on the receive path
    for (const auto& entry : pendingFiles)
    {
        if (kept == newest.size())
        {
            if (entry.second.lastTouched < newest.back()->second.lastTouched)
            {
                leaveOut (entry);
                continue;
            }

            leaveOut (*newest.back());
            --kept;
        }

        auto i = kept++;

        for (; i > 0 && newest[i - 1]->second.lastTouched < entry.second.lastTouched; --i)
            newest[i] = newest[i - 1];

        newest[i] = &entry;
    }

    for (std::size_t i = 0; i < kept; ++i)
    {
        const auto& [name, file] = *newest[i];
        auto& out = t.listed[i];
        std::memcpy (out.name, name.data(), std::min (name.size(), sizeof (out.name) - 1));
        out.receivedBytes = file.receivedBytes;
        out.totalBytes = file.totalSize;
        out.lastArrival = file.lastArrival;
    }

    t.listedCount = static_cast<uint32_t> (kept);
    return t;
}
