/*
 * Adds each decoded size to a running total without reading the bytes.
 */
#include "Decoder.h"

void Decoder::configure (int)
{
    TVL_ASSERT_MESSAGE_THREAD
}

void Decoder::decode (const unsigned char*, int size)
{
    count += size;
}
