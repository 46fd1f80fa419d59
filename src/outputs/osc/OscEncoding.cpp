// The one file that sees liblo.
#include "OscMessage.h"

#include <lo/lo_lowlevel.h>

#include <cstdlib>
#include <memory>

// Returns the serialised message, or an empty vector if it cannot be encoded; no partial message
// comes back.
std::vector<uint8_t> encodeOscMessage (const OscMessage& message)
{
    // An embedded NUL would cut the address short at c_str().
    if (message.address.empty() || message.address.find ('\0') != std::string::npos)
        return {};

    const std::unique_ptr<std::remove_pointer_t<lo_message>, decltype (&lo_message_free)> m (lo_message_new(), &lo_message_free);

    if (m == nullptr)
        return {};

    for (const auto& a : message.arguments)
    {
        // An argument of another type yields -1 and rejects the whole message.
        const auto added = a.type == 'i' ? lo_message_add_int32 (m.get(), a.i)
            : a.type == 'f'              ? lo_message_add_float (m.get(), a.f)
            : a.type == 's'              ? lo_message_add_string (m.get(), a.s.c_str())
                                         : -1;
        if (added != 0)
            return {};
    }

    std::size_t size = 0;
    // Given no buffer, liblo allocates one with malloc, so it is copied and freed here.
    auto* raw = static_cast<uint8_t*> (lo_message_serialise (m.get(), message.address.c_str(), nullptr, &size));

    if (raw == nullptr)
        return {};

    std::vector<uint8_t> bytes (raw, raw + size);
    std::free (raw);
    return bytes;
}
