#pragma once

#include "CacheFileAssembler.h"
#include "FileTransfers.h"
#include "platform/SeqlockValue.h"
#include "platform/ThreadContract.h"

#include <cstdint>

/** Publishes the reassembly's records as FileTransfers for the window. update() runs on the
    receiver thread after each datagram, so it costs two comparisons unless it publishes:
    at once when a record started or went (completed or dropped), otherwise at most every
    publishInterval while chunks arrive. Readers never wait and never see half an update. */
class TransferProgress
{
public:
    /** Receiver thread. `now` in monotonic seconds. */
    void update (const CacheFileAssembler& reassembly, double now) noexcept;

    /** Any thread. */
    FileTransfers read() const noexcept { return published.read(); }

    /** True while a change is left to publish: the next update is due within publishInterval.
        Receiver thread. */
    bool hasUnpublished (const CacheFileAssembler& reassembly) const noexcept;

    /** The receiver's run has ended; the next one's thread takes over. */
    void releaseReceiverThread() noexcept { receiverThread.release(); }

    static constexpr double publishInterval = 0.03;

private:
    SeqlockValue<FileTransfers> published;
    uint64_t seenRecordChanges = 0;
    uint64_t seenTouches = 0;
    double lastPublished = 0.0;
    mutable OneThread receiverThread;
};
