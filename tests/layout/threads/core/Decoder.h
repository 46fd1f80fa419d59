#pragma once

#include "platform/ThreadContract.h"

/** A fixture: two entry points whose comments name their thread; decode() forgot to assert it. */
class Decoder
{
public:
    /** Message thread. */
    void configure (int rate);

    /** Receiver thread: one datagram. */
    void decode (const unsigned char* data, int size);

    /** Any thread. */
    int decoded() const noexcept { return count; }

private:
    int count = 0;
    OneThread receiverThread;
};
