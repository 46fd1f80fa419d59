/*
 * Copies the reassembly's records to readers when its counters have moved, and remembers the
 * counter values it last published.
 */
#include "TransferProgress.h"

void TransferProgress::update (const CacheFileAssembler& reassembly, double now) noexcept
{
    receiverThread.check();
    const auto records = reassembly.recordChanges();
    const auto touches = reassembly.touches();

    // Returning here leaves seenTouches old: a chunk 10 ms after a publication stays unpublished,
    // and hasUnpublished() keeps saying so.
    if (records == seenRecordChanges && (touches == seenTouches || now - lastPublished < publishInterval))
        return;

    seenRecordChanges = records;
    seenTouches = touches;
    lastPublished = now;
    published.publish (reassembly.transfers());
}

bool TransferProgress::hasUnpublished (const CacheFileAssembler& reassembly) const noexcept
{
    receiverThread.check();
    return reassembly.recordChanges() != seenRecordChanges || reassembly.touches() != seenTouches;
}
