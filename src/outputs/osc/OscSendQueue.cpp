#include "OscSendQueue.h"

#include <algorithm>

void OscSendQueue::push (std::vector<uint8_t> datagram, bool isTime)
{
    if (items.size() >= limit)
    {
        const auto oldestTime = std::find_if (items.begin(), items.end(), [] (const Item& i) { return i.isTime; });
        ++droppedCount;

        // the newest time, when it is the only one, goes rather than a beat or a track
        if (oldestTime == items.end() && isTime)
            return;

        items.erase (oldestTime != items.end() ? oldestTime : items.begin());
    }

    items.push_back ({ std::move (datagram), isTime });
}
