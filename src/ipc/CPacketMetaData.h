// Progress record of one buffer passed through a socket transport: where the
// data is, how large the buffer is, where the valid data starts and how much
// of it there is, and the DSCP value to send it with.
#pragma once

#include <cstdint>

class CPacketMetaData {
public:
    CPacketMetaData() = default;
    CPacketMetaData(unsigned char* data, uint32_t size, uint32_t offset, uint32_t length)
        : m_data(data), m_size(size), m_offset(offset), m_length(length)
    {
    }

    // True when the record describes a buffer (data pointer or size set).
    bool hasData() const { return m_data != nullptr || m_size != 0; }
    // Adds bytes to the valid length; GLOBAL_ERROR_BAD_PARAMETER (length
    // unchanged) when offset + length would pass the size.
    long addDataLength(uint32_t bytes);
    void clear() { *this = CPacketMetaData(); }

    unsigned char* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_offset = 0;
    uint32_t m_length = 0;
    uint8_t m_dscp = 0;
};
