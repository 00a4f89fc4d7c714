// One TLV item: a value item (type, 16-bit length, bytes) or a basic item
// (type, 16-bit value). On the wire both header words are big-endian and bit
// 15 of the first word marks a basic item. Clearing or destroying an item
// zeroes its value bytes before releasing them. Items that a CTLV makes
// itself live in storage owned by the list (item and value bytes alike),
// which the list wipes and releases as a whole.
#pragma once

#include <cstdint>

class CSingleTLV {
public:
    static const unsigned short BASIC_FLAG = 0x8000;
    static const unsigned int HEADER_SIZE = 4;

    // An empty value item: type 0, length 0.
    CSingleTLV();
    virtual ~CSingleTLV();

    CSingleTLV(const CSingleTLV&) = delete;
    CSingleTLV& operator=(const CSingleTLV&) = delete;

    // Replaces the item by the one at the start of `buffer`. On entry `length`
    // is the bytes available, on success the bytes consumed.
    // TLV_ERROR_INVALID_BUFFER for a null buffer or a truncated item (the item
    // is then empty and `length` unchanged).
    long SetBuffer(const unsigned char* buffer, unsigned int& length);

    // Writes the item in wire form. `length` is the room on entry and the
    // bytes written after; TLV_ERROR_INSUFFICIENT_BUFFER with the bytes needed.
    long GetBuffer(unsigned char* buffer, unsigned int& length) const;

    // 4 for a basic item, 4 + L for a value item.
    unsigned int GetSize() const;

    // Makes the item a basic item. Always 0.
    long SetAttribute(unsigned short type, unsigned short value);
    // Makes the item a value item holding a copy of the bytes.
    // TLV_ERROR_INVALID_BUFFER for a null value with a non-zero length,
    // TLV_ERROR_INVALID_TYPE for a type with bit 15 set (it would read back as
    // a basic item); the item is then unchanged.
    long SetAttribute(unsigned short type, unsigned short length, const unsigned char* value);

    bool IsBasicValue() const { return m_basic; }
    long GetType(unsigned short& type) const;

    // Basic read; TLV_ERROR_NOT_TV_FIELD for a value item.
    long GetAttribute(unsigned short& type, unsigned short& value) const;
    // Copy read: with room `length` of at least L sets type, length = L and
    // copies; else sets only length = L and returns
    // TLV_ERROR_INSUFFICIENT_BUFFER (a null buffer counts as room 0).
    // TLV_ERROR_NOT_TLV_FIELD for a basic item.
    long GetAttribute(unsigned short& type, unsigned short& length, unsigned char* buffer) const;
    // Pointer read: the stored bytes (null for L = 0), valid until the item
    // is cleared or destroyed. TLV_ERROR_NOT_TLV_FIELD for a basic item.
    long GetAttribute(unsigned short& type, unsigned short& length, const unsigned char** value) const;

    // Wipes and releases the value; back to the empty value item.
    void Clear();

private:
    friend class CTLV;

    unsigned char* m_value;
    unsigned short m_type;
    unsigned short m_lengthOrValue;
    bool m_basic;
    // m_value was allocated by this item (else it lies in its list's storage).
    bool m_ownsValue;
    // The item object itself lies in its list's storage: the list never
    // deletes it, it wipes and releases that storage.
    bool m_inListStorage;
};
