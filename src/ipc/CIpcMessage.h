// One IPC message: the 26-byte header (host byte order) followed by the TLV
// body, in one contiguous buffer. Objects are made only by the builders and
// released only by destroyIpcMessage, which zeroes every byte first. The
// object also knows how many bytes were allocated, so that a receiver can
// bound the header's lengths by the bytes actually present.
//
// Header: 0-3 magic "OVLM", 4-5 header length (26), 6-7 body length,
// 8-15 response handle, 16-19 request id, 20-23 peer id, 24 type byte
// (bits 0-4 type, bit 7 response), 25 message id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CIpcResponseInfo.h"
#include "IpcMessageId.h"
#include "IpcMessageType.h"

class CIpcMessage {
public:
    static const unsigned int HEADER_LENGTH = 26;
    // Largest body length, and largest whole message a receiver accepts.
    static const unsigned int MAX_LENGTH = 65535;
    static const unsigned char RESPONSE_FLAG = 0x80;
    static const unsigned char TYPE_MASK = 0x1F;

    // Allocates a zeroed message of 26 + bodyLength bytes with its header
    // filled (magic, lengths, routing words, type with bit 7 when isResponse,
    // id). Returns 0, or GLOBAL_ERROR_BAD_PARAMETER (logged, out untouched)
    // for a body of 65536 bytes or more, an id above 255 or a type above 31.
    static long buildIpcMessage(CIpcMessage*& out, unsigned int bodyLength, IPC_MESSAGE_ID id,
                                IPC_MESSAGE_TYPE type, const CIpcResponseInfo& routing, bool isResponse);

    // Receiver's builder: allocates `size` bytes, copies the first `length`
    // bytes of `bytes` and zeroes the rest. GLOBAL_ERROR_BAD_PARAMETER for a
    // null source, a zero length or a size not greater than the length.
    static long buildIpcMessage(CIpcMessage*& out, unsigned char* bytes, unsigned int length,
                                unsigned int size);

    // Allocates 26 + body length bytes and copies them from this message
    // (bytes beyond this message's buffer are left zero). Always 0.
    long copyIpcMessage(CIpcMessage*& out) const;

    // Zeroes every allocated byte and releases the message; the object is gone.
    void destroyIpcMessage();

    // The raw bytes and the number allocated.
    unsigned char* getBytes() { return reinterpret_cast<unsigned char*>(this) + sizeof(CIpcMessage); }
    const unsigned char* getBytes() const
    {
        return reinterpret_cast<const unsigned char*>(this) + sizeof(CIpcMessage);
    }
    unsigned int getBufferSize() const { return static_cast<unsigned int>(m_bufferSize); }

    // Header fields; a field that lies beyond the allocated bytes reads as 0.
    bool hasValidMagic() const;
    uint16_t getHeaderLength() const;
    uint16_t getBodyLength() const;
    uint64_t getResponseHandle() const;
    uint32_t getRequestId() const;
    uint32_t getPeerId() const;
    uint8_t getTypeByte() const;
    IPC_MESSAGE_TYPE getMessageType() const { return getTypeByte() & TYPE_MASK; }
    bool isResponse() const { return (getTypeByte() & RESPONSE_FLAG) != 0; }
    IPC_MESSAGE_ID getMessageId() const;

    // True when the header length is 26 and header plus body lie within the
    // allocated bytes: the only state in which the body may be read.
    bool isWellFormed() const;

    CIpcMessage(const CIpcMessage&) = delete;
    CIpcMessage& operator=(const CIpcMessage&) = delete;

private:
    explicit CIpcMessage(size_t bufferSize) : m_bufferSize(bufferSize) {}
    ~CIpcMessage() = default;

    // A zeroed message of `size` bytes.
    static CIpcMessage* allocate(size_t size);
    uint64_t readField(size_t offset, size_t width) const;
    void writeField(size_t offset, size_t width, uint64_t value);

    uint64_t m_bufferSize;
};
