/*
 * Builds, copies, reads and frees IPC messages laid out as a fixed header plus body in one
 * allocation directly after the object. allocate reserves the object and buffer together and
 * placement-constructs the object there. Builders fill the header through writeField, and every
 * getter reads through readField, which checks the field against the recorded buffer size.
 * destroyIpcMessage undoes allocate in reverse order: wipe, destructor, raw delete.
 */
#include "CIpcMessage.h"

#include <cstring>
#include <new>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "SecureString.h"

namespace {

const unsigned char kMagic[4] = {'O', 'V', 'L', 'M'};

// Byte offsets of the header fields, matching the layout in the class comment; each field's width
// is the gap to the next offset, and the id takes one byte.
enum : size_t {
    OFFSET_MAGIC = 0,
    OFFSET_HEADER_LENGTH = 4,
    OFFSET_BODY_LENGTH = 6,
    OFFSET_RESPONSE_HANDLE = 8,
    OFFSET_REQUEST_ID = 16,
    OFFSET_PEER_ID = 20,
    OFFSET_TYPE = 24,
    OFFSET_ID = 25,
};

}  // namespace

CIpcMessage* CIpcMessage::allocate(size_t size)
{
    // getBytes points just past the object, so a single block of sizeof(CIpcMessage) + size bytes
    // holds both.
    void* raw = ::operator new(sizeof(CIpcMessage) + size);
    CIpcMessage* message = new (raw) CIpcMessage(size);
    std::memset(message->getBytes(), 0, size);
    return message;
}

uint64_t CIpcMessage::readField(size_t offset, size_t width) const
{
    // Example: in a 20-byte buffer the peer id (offset 20, width 4) would need bytes up to 24, so
    // it reads as 0.
    if (offset + width > m_bufferSize) {
        return 0;
    }
    // Host byte order: the field's bytes are those of the host's integer.
    switch (width) {
    case 1:
        return getBytes()[offset];
    case 2: {
        uint16_t v;
        std::memcpy(&v, getBytes() + offset, sizeof(v));
        return v;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, getBytes() + offset, sizeof(v));
        return v;
    }
    default: {
        uint64_t v;
        std::memcpy(&v, getBytes() + offset, sizeof(v));
        return v;
    }
    }
}

void CIpcMessage::writeField(size_t offset, size_t width, uint64_t value)
{
    unsigned char* at = getBytes() + offset;
    switch (width) {
    case 1:
        *at = static_cast<unsigned char>(value);
        break;
    case 2: {
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, sizeof(v));
        break;
    }
    case 4: {
        uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(at, &v, sizeof(v));
        break;
    }
    default:
        std::memcpy(at, &value, sizeof(value));
        break;
    }
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& out, unsigned int bodyLength, IPC_MESSAGE_ID id,
                                  IPC_MESSAGE_TYPE type, const CIpcResponseInfo& routing, bool isResponse)
{
    const unsigned int idValue = static_cast<unsigned int>(id);
    // At these limits the whole message is at most 26 + 65535 = 65561 bytes. The id fits its byte,
    // and a type of at most 31 leaves bit 7 free for the response flag.
    if (bodyLength > MAX_LENGTH || idValue > 0xFF || type > TYPE_MASK) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid IPC message: id %u, type %u, size %u (max %u)",
                      idValue, type, bodyLength, MAX_LENGTH);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    CIpcMessage* message = allocate(HEADER_LENGTH + bodyLength);
    std::memcpy(message->getBytes() + OFFSET_MAGIC, kMagic, sizeof(kMagic));
    message->writeField(OFFSET_HEADER_LENGTH, 2, HEADER_LENGTH);
    message->writeField(OFFSET_BODY_LENGTH, 2, bodyLength);
    message->writeField(OFFSET_RESPONSE_HANDLE, 8, routing.getResponseHandle());
    message->writeField(OFFSET_REQUEST_ID, 4, routing.getRequestId());
    message->writeField(OFFSET_PEER_ID, 4, routing.getPeerId());
    message->writeField(OFFSET_TYPE, 1, type | (isResponse ? RESPONSE_FLAG : 0));
    message->writeField(OFFSET_ID, 1, idValue);
    out = message;
    return 0;
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& out, unsigned char* bytes, unsigned int length,
                                  unsigned int size)
{
    // Because size must exceed length, at least one zero byte always follows the copied bytes.
    if (bytes == nullptr || length == 0 || size <= length) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CIpcMessage* message = allocate(size);
    std::memcpy(message->getBytes(), bytes, length);
    out = message;
    return 0;
}

long CIpcMessage::copyIpcMessage(CIpcMessage*& out) const
{
    // The copy's size comes from the body-length field, not the buffer size. For example, a
    // 30-byte buffer whose field says 10 gives a 36-byte copy with the last 6 bytes zero.
    const size_t size = HEADER_LENGTH + static_cast<size_t>(getBodyLength());
    CIpcMessage* copy = allocate(size);
    const size_t present = size < m_bufferSize ? size : static_cast<size_t>(m_bufferSize);
    std::memcpy(copy->getBytes(), getBytes(), present);
    out = copy;
    return 0;
}

void CIpcMessage::destroyIpcMessage()
{
    // The whole allocation is wiped, which covers header plus body for every
    // well-formed message and never runs past a malformed one.
    SecureZeroBytes(getBytes(), static_cast<size_t>(m_bufferSize));
    // The raw pointer is taken before the destructor runs, and the block is released with the
    // operator delete that pairs with allocate's operator new.
    void* raw = this;
    this->~CIpcMessage();
    ::operator delete(raw);
}

bool CIpcMessage::hasValidMagic() const
{
    return m_bufferSize >= sizeof(kMagic) && std::memcmp(getBytes(), kMagic, sizeof(kMagic)) == 0;
}

uint16_t CIpcMessage::getHeaderLength() const
{
    return static_cast<uint16_t>(readField(OFFSET_HEADER_LENGTH, 2));
}

uint16_t CIpcMessage::getBodyLength() const
{
    return static_cast<uint16_t>(readField(OFFSET_BODY_LENGTH, 2));
}

uint64_t CIpcMessage::getResponseHandle() const
{
    return readField(OFFSET_RESPONSE_HANDLE, 8);
}

uint32_t CIpcMessage::getRequestId() const
{
    return static_cast<uint32_t>(readField(OFFSET_REQUEST_ID, 4));
}

uint32_t CIpcMessage::getPeerId() const
{
    return static_cast<uint32_t>(readField(OFFSET_PEER_ID, 4));
}

uint8_t CIpcMessage::getTypeByte() const
{
    return static_cast<uint8_t>(readField(OFFSET_TYPE, 1));
}

IPC_MESSAGE_ID CIpcMessage::getMessageId() const
{
    return static_cast<IPC_MESSAGE_ID>(readField(OFFSET_ID, 1));
}

bool CIpcMessage::isWellFormed() const
{
    // The sum is done in 64 bits, so a body length of 65535 cannot wrap the comparison.
    return m_bufferSize >= HEADER_LENGTH && getHeaderLength() == HEADER_LENGTH &&
           HEADER_LENGTH + static_cast<uint64_t>(getBodyLength()) <= m_bufferSize;
}
