#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

/** One MessagePack value, read-only, with the lookup and reader rules the viewer
    decodes its datagrams by:

    - parse() reads one value from the start of the bytes; bytes after it are ignored.
      A failed parse sets `error` ("end of buffer." or "format error.") and yields null.
    - operator[] finds a string key in a map; anything else gives null.
    - readers convert any numeric type by ordinary numeric conversion, read strings only
      as text, and give 0 or an empty text for everything else.

    Nothing here throws. A lookup result shares ownership of the parsed bytes with the value
    it came from, so either may outlive the other.
*/
class MsgPack
{
public:
    MsgPack() = default;

    static MsgPack parse (const void* data, std::size_t size, std::string& error);

    MsgPack operator[] (std::string_view key) const noexcept;

    bool isNull() const noexcept;

    double float64Value() const noexcept;
    float float32Value() const noexcept;
    int32_t int32Value() const noexcept;
    std::string stringValue() const;

    // A nested value may not exceed this depth: deeper bodies fail to parse.
    static constexpr std::size_t maxDepth = 16;

private:
    explicit MsgPack (std::shared_ptr<const void> object) noexcept;

    // Points at a msgpack::object and shares ownership of the parsed tree that holds it.
    std::shared_ptr<const void> object;
};
