#include "CacheFileAssembler.h"

#include "DatagramType.h"
#include "common/AtomicFile.h"

#include <algorithm>

namespace
{
template <typename Int>
Int readLittleEndian (const uint8_t* p) noexcept
{
    Int v = 0;

    for (std::size_t i = 0; i < sizeof (Int); ++i)
        v |= static_cast<Int> (p[i]) << (8 * i);

    return v;
}
} // namespace

CacheFileAssembler::CacheFileAssembler (juce::File folder)
    : CacheFileAssembler (std::move (folder), Limits {})
{
}

CacheFileAssembler::CacheFileAssembler (juce::File folder, Limits l)
    : cacheFolder (std::move (folder)),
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

CacheFileAssembler::Result CacheFileAssembler::handleChunk (const uint8_t* datagram, std::size_t size)
{
    if (datagram == nullptr || size < headerSize || static_cast<int8_t> (datagram[0]) != static_cast<int8_t> (DatagramType::fileChunk))
        return Result::dropped;

    const auto* nameBytes = datagram + 1;
    const auto nameLength = static_cast<std::size_t> (std::find (nameBytes, nameBytes + nameSize, uint8_t { 0 }) - nameBytes);
    const std::string name (reinterpret_cast<const char*> (nameBytes), nameLength);

    const auto totalSize = readLittleEndian<uint64_t> (datagram + 33);
    const auto index = static_cast<uint64_t> (readLittleEndian<uint32_t> (datagram + 41));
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
    }

    auto& file = it->second;
    file.totalSize = totalSize;
    file.lastTouched = ++touchCounter;

    // The first copy of an index stays; later copies, even with other bytes, are ignored.
    if (file.heldIndices.count (index) == 0)
    {
        makeRoomFor (payloadSize, name);

        if (totalBytes + payloadSize > limits.maxBytes || totalChunks + 1 > limits.maxChunks)
            return Result::dropped;

        file.chunks.push_back ({ index, juce::MemoryBlock (payload, payloadSize) });
        file.heldIndices.insert (index);
        file.receivedBytes += payloadSize;
        totalBytes += payloadSize;
        ++totalChunks;
    }

    if (file.receivedBytes != file.totalSize)
        return Result::held;

    return complete (name, file);
}

CacheFileAssembler::Result CacheFileAssembler::complete (const std::string& name, PendingFile& file)
{
    cacheFolder.createDirectory();

    const auto target = cacheFolder.getChildFile (juce::String::fromUTF8 (name.data(), static_cast<int> (name.size())));

    // A file of that name is left alone; the record stays, so it is written once that
    // file has gone and another chunk of the name arrives.
    if (target.exists() || target.getParentDirectory() != cacheFolder)
        return Result::notStored;

    std::sort (file.chunks.begin(), file.chunks.end(), [] (const FileChunk& a, const FileChunk& b) { return a.index < b.index; });

    // The chunks go out in index order through one buffered stream: the same bytes as
    // one joined block, without a second copy of the whole file in memory.
    const auto written = replaceFileAtomically (target, [&file] (juce::OutputStream& out) {
        for (const auto& chunk : file.chunks)
            if (chunk.data.getSize() > 0 && ! out.write (chunk.data.getData(), chunk.data.getSize()))
                return false;

        return true;
    });

    if (! written)
        return Result::notStored;

    erase (pendingFiles.find (name));
    return Result::stored;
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

    totalBytes -= static_cast<std::size_t> (it->second.receivedBytes);
    totalChunks -= it->second.chunks.size();
    pendingFiles.erase (it);
}
