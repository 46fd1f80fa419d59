#include "MsgPack.h"

#include <msgpack.hpp>

#include <cmath>
#include <limits>

namespace
{
// The limits keep a hostile body from asking for more memory than it could fill:
// every element of a container takes at least one byte of the body, every map entry two.
msgpack::unpack_limit limitsFor (std::size_t size)
{
    return msgpack::unpack_limit (size, size / 2, size, size, size, MsgPack::maxDepth);
}

int32_t truncateToInt32 (double value) noexcept
{
    if (std::isnan (value))
        return 0;

    // Out of range the C++ conversion is undefined; saturate instead.
    if (value <= static_cast<double> (std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();

    if (value >= static_cast<double> (std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();

    return static_cast<int32_t> (value);
}
} // namespace

MsgPack::MsgPack (std::shared_ptr<const void> o) noexcept
    : object (std::move (o))
{
}

static const msgpack::object* objectOf (const std::shared_ptr<const void>& object) noexcept
{
    return static_cast<const msgpack::object*> (object.get());
}

MsgPack MsgPack::parse (const void* data, std::size_t size, std::string& error)
{
    try
    {
        std::size_t offset = 0;
        auto handle = msgpack::unpack (static_cast<const char*> (data), size, offset, nullptr, nullptr, limitsFor (size));

        auto owner = std::make_shared<msgpack::object_handle> (std::move (handle));
        return MsgPack (std::shared_ptr<const void> (owner, &owner->get()));
    }
    catch (const msgpack::depth_size_overflow&)
    {
        error = "format error.";
    }
    // A size over the limits cannot fit in the bytes given: the body ends before the value.
    catch (const msgpack::size_overflow&)
    {
        error = "end of buffer.";
    }
    catch (const msgpack::insufficient_bytes&)
    {
        error = "end of buffer.";
    }
    catch (...)
    {
        error = "format error.";
    }

    return {};
}

MsgPack MsgPack::operator[] (std::string_view key) const noexcept
{
    const auto* value = objectOf (object);

    if (value == nullptr || value->type != msgpack::type::MAP)
        return {};

    const auto& map = value->via.map;
    const msgpack::object* found = nullptr;

    // A key given twice counts by its last value, as if the map were filled in order.
    for (uint32_t i = 0; i < map.size; ++i)
    {
        const auto& entry = map.ptr[i];

        if (entry.key.type == msgpack::type::STR
            && std::string_view (entry.key.via.str.ptr, entry.key.via.str.size) == key)
            found = &entry.val;
    }

    return found != nullptr ? MsgPack (std::shared_ptr<const void> (object, found)) : MsgPack();
}

bool MsgPack::isNull() const noexcept
{
    const auto* value = objectOf (object);
    return value == nullptr || value->type == msgpack::type::NIL;
}

namespace
{
// The number a value holds, in the widest form of its kind; strings, nil, booleans and
// containers are not numbers.
enum class NumberKind
{
    none,
    unsignedInteger,
    signedInteger,
    floating
};

NumberKind numberKind (const msgpack::object* value) noexcept
{
    if (value == nullptr)
        return NumberKind::none;

    const auto type = value->type;

    if (type == msgpack::type::POSITIVE_INTEGER)
        return NumberKind::unsignedInteger;

    if (type == msgpack::type::NEGATIVE_INTEGER)
        return NumberKind::signedInteger;

    if (type == msgpack::type::FLOAT32 || type == msgpack::type::FLOAT64)
        return NumberKind::floating;

    return NumberKind::none;
}

template <typename Result>
Result convertNumber (const msgpack::object* value) noexcept
{
    switch (numberKind (value))
    {
        // clang-format off
        case NumberKind::unsignedInteger: return static_cast<Result> (value->via.u64);
        case NumberKind::signedInteger:   return static_cast<Result> (value->via.i64);
        case NumberKind::floating:        return static_cast<Result> (value->via.f64);
        case NumberKind::none:            break;
            // clang-format on
    }

    return Result {};
}
} // namespace

double MsgPack::float64Value() const noexcept
{
    return convertNumber<double> (objectOf (object));
}

float MsgPack::float32Value() const noexcept
{
    // A 64-bit float rounds to the nearest 32-bit one.
    return convertNumber<float> (objectOf (object));
}

int32_t MsgPack::int32Value() const noexcept
{
    const auto* value = objectOf (object);

    switch (numberKind (value))
    {
        // 64-bit integers keep their low 32 bits.
        // clang-format off
        case NumberKind::unsignedInteger: return static_cast<int32_t> (static_cast<uint32_t> (value->via.u64));
        case NumberKind::signedInteger:   return static_cast<int32_t> (static_cast<uint32_t> (value->via.i64));
        case NumberKind::floating:        return truncateToInt32 (value->via.f64);
        case NumberKind::none:            break;
            // clang-format on
    }

    return 0;
}

std::string MsgPack::stringValue() const
{
    const auto* value = objectOf (object);

    if (value == nullptr || value->type != msgpack::type::STR)
        return {};

    return std::string (value->via.str.ptr, value->via.str.size);
}
