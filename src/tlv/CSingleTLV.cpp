/*
 * Holds one TLV item in memory and converts it to and from wire form with a 4-byte big-endian
 * header. SetBuffer parses an item from wire bytes and GetBuffer writes it back, with GetSize
 * giving the bytes needed. The SetAttribute and GetAttribute overloads build and read basic or
 * value items directly. m_lengthOrValue is the value of a basic item and the byte count of a value
 * item, and m_basic tells which. Each setter calls Clear before storing, so earlier value bytes
 * are wiped.
 */
#include "CSingleTLV.h"

#include <cstring>

#include "ReturnCodes.h"
#include "TlvMemory.h"

namespace {

inline unsigned short singleReadBigEndian16(const unsigned char* p)
{
    // Bytes 0x01 0x02 read as 0x0102 = 258.
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}

inline void singleWriteBigEndian16(unsigned char* p, unsigned short v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}

}  // namespace

CSingleTLV::CSingleTLV()
    : m_value(nullptr), m_type(0), m_lengthOrValue(0), m_basic(false), m_ownsValue(false), m_inListStorage(false)
{
}

CSingleTLV::~CSingleTLV()
{
    Clear();
}

void CSingleTLV::Clear()
{
    if (m_value != nullptr) {
        // Wipes even when the bytes lie in list storage, but frees only bytes this item allocated;
        // m_inListStorage is left as is, since it describes where the item object lives.
        TlvMemory::Wipe(m_value, m_lengthOrValue);
        if (m_ownsValue) {
            delete[] m_value;
        }
        m_value = nullptr;
    }
    m_ownsValue = false;
    m_type = 0;
    m_basic = false;
    m_lengthOrValue = 0;
}

long CSingleTLV::SetBuffer(const unsigned char* buffer, unsigned int& length)
{
    // Clearing first means each failure below leaves an empty item.
    Clear();
    if (buffer == nullptr || length < 2) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    const unsigned short first = singleReadBigEndian16(buffer);
    if (length < HEADER_SIZE) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    const unsigned short second = singleReadBigEndian16(buffer + 2);
    // Bit 15 set marks a basic item whose second word is the value itself, so exactly 4 bytes are
    // consumed: a first word 0x8007 gives type 7.
    if ((first & BASIC_FLAG) != 0) {
        m_type = static_cast<unsigned short>(first & ~BASIC_FLAG);
        m_basic = true;
        m_lengthOrValue = second;
        length = HEADER_SIZE;
        return 0;
    }
    // Rejects a declared length beyond the input: with 10 bytes available and a length word of 8,
    // 10 - 4 = 6 < 8 fails; length is at least 4 here, so the subtraction cannot wrap.
    if (length - HEADER_SIZE < second) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    // A zero length leaves m_value null and m_ownsValue false.
    if (second != 0) {
        m_value = new unsigned char[second];
        m_ownsValue = true;
        std::memcpy(m_value, buffer + HEADER_SIZE, second);
    }
    m_type = first;
    m_lengthOrValue = second;
    length = HEADER_SIZE + second;
    return 0;
}

unsigned int CSingleTLV::GetSize() const
{
    return m_basic ? HEADER_SIZE : HEADER_SIZE + m_lengthOrValue;
}

long CSingleTLV::GetBuffer(unsigned char* buffer, unsigned int& length) const
{
    const unsigned int size = GetSize();
    // A null buffer gets the same answer as a short one, the needed size in length, so a caller
    // can size its buffer first.
    if (buffer == nullptr || length < size) {
        length = size;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    singleWriteBigEndian16(buffer, m_basic ? static_cast<unsigned short>(m_type | BASIC_FLAG) : m_type);
    singleWriteBigEndian16(buffer + 2, m_lengthOrValue);
    if (!m_basic && m_lengthOrValue != 0) {
        std::memcpy(buffer + HEADER_SIZE, m_value, m_lengthOrValue);
    }
    length = size;
    return 0;
}

long CSingleTLV::SetAttribute(unsigned short type, unsigned short value)
{
    Clear();
    m_type = type;
    m_basic = true;
    m_lengthOrValue = value;
    return 0;
}

long CSingleTLV::SetAttribute(unsigned short type, unsigned short length, const unsigned char* value)
{
    if (length != 0 && value == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    if ((type & BASIC_FLAG) != 0) {
        return TLV_ERROR_INVALID_TYPE;
    }
    // Copy before clearing: the source may be this item's own value.
    unsigned char* copy = nullptr;
    if (length != 0) {
        copy = new unsigned char[length];
        std::memcpy(copy, value, length);
    }
    Clear();
    m_value = copy;
    m_ownsValue = copy != nullptr;
    m_type = type;
    m_basic = false;
    m_lengthOrValue = length;
    return 0;
}

long CSingleTLV::GetType(unsigned short& type) const
{
    type = m_type;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& value) const
{
    if (!m_basic) {
        return TLV_ERROR_NOT_TV_FIELD;
    }
    type = m_type;
    value = m_lengthOrValue;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& length, unsigned char* buffer) const
{
    if (m_basic) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    // A null buffer counts as room 0, so only an empty value can be read without one.
    const unsigned short room = buffer == nullptr ? 0 : length;
    if (room < m_lengthOrValue) {
        length = m_lengthOrValue;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    type = m_type;
    length = m_lengthOrValue;
    if (m_lengthOrValue != 0) {
        std::memcpy(buffer, m_value, m_lengthOrValue);
    }
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& length, const unsigned char** value) const
{
    if (m_basic) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    if (value == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    type = m_type;
    length = m_lengthOrValue;
    *value = m_value;
    return 0;
}
