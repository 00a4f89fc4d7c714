/*
 * Grows the valid length of a packet record, summing in 64 bits so that the check against the
 * buffer size cannot wrap.
 */
#include "CPacketMetaData.h"

#include "ReturnCodes.h"

long CPacketMetaData::addDataLength(uint32_t bytes)
{
    uint64_t end = static_cast<uint64_t>(m_offset) + m_length + bytes;
    if (end > m_size)
        return GLOBAL_ERROR_BAD_PARAMETER;
    m_length += bytes;
    return 0;
}
