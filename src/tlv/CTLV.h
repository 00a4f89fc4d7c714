// An ordered list of TLV items (CSingleTLV) with parsing, serialisation,
// appending and look-ups by position (handle) or by type and occurrence.
// Several items may share a type; nothing is sorted or merged. The list owns
// every item and its bytes; values are copied in on parse and append. The
// items and values that the list makes itself live in blocks of storage
// owned by the list, wiped and released as a whole by Clear. Not
// thread-safe: one thread at a time.
//
// All reads by type, the iteration and the list copy go through the five
// virtual item operations, so a derived class that overrides them (value
// obfuscation) changes them all at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CSingleTLV.h"

class CTLV {
public:
    CTLV();
    virtual ~CTLV();

    CTLV(const CTLV&) = delete;
    CTLV& operator=(const CTLV&) = delete;

    // Copy read of the value item at `handle` (see CSingleTLV); 
    // TLV_ERROR_NO_MORE_DATA past the end.
    virtual long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                              unsigned char* buffer) const;
    // Basic read of the item at `handle`.
    virtual long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const;
    // Pointer read: points at the stored bytes, valid until the list changes.
    virtual long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                              const unsigned char** value) const;
    // Appends a value item holding a copy of the bytes. TLV_ERROR_INVALID_BUFFER
    // for a null value with a non-zero length, TLV_ERROR_INVALID_TYPE for a type
    // with bit 15 set; nothing is appended then.
    virtual long AddAttribute(unsigned short type, unsigned short length, const unsigned char* value);
    // Appends a basic item. Always 0.
    virtual long AddAttribute(unsigned short type, unsigned short value);

    // Deletes every item, wiping each value.
    void Clear();

    // Replaces the list by the items parsed from `buffer`. A null buffer gives
    // TLV_ERROR_INVALID_BUFFER and keeps the list; a malformed or truncated
    // body gives TLV_ERROR_INVALID_BUFFER and leaves the list empty.
    long SetTLV(const unsigned char* buffer, unsigned int length);
    // Replaces the list by copies of `other`'s items, read through its virtual
    // reads and appended through this list's virtual appends. A failure
    // leaves this list empty. Copying a list onto itself changes nothing.
    long SetTLV(const CTLV& other);

    // Serialises the list; `length` is the room on entry and the bytes written
    // after. TLV_ERROR_INSUFFICIENT_BUFFER with the size needed (nothing
    // written); a null buffer with length 0 is the size query. A null buffer
    // with a non-zero length: TLV_ERROR_BAD_PARAMETER (logged).
    long GetTLV(unsigned char* buffer, unsigned int& length) const;

    // Appends an item object and takes ownership of it. Always 0.
    long AddSingleTLV(CSingleTLV* item);

    long GetType(unsigned int handle, unsigned short& type) const;
    bool IsBasicValue(unsigned int handle) const;
    // The item object itself, still owned by the list; TLV_ERROR_NO_MORE_DATA
    // past the end (or for no item of the type).
    long GetSingleTLV(unsigned int handle, CSingleTLV** item) const;
    long GetSingleTLVByType(unsigned int type, CSingleTLV** item);

    // Reads occurrence `occurrence` of `type` (TLV_ERROR_NO_ATTRIBUTE when
    // there is none, `length` then unchanged). Lengths are 16-bit: a room above
    // 65535 is taken as 65535. The length written back is the value's length,
    // on success and on TLV_ERROR_INSUFFICIENT_BUFFER alike.
    long GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                       unsigned int occurrence) const;
    long GetInfoByType(unsigned int type, const unsigned char*& value, unsigned int& length,
                       unsigned int occurrence) const;
    long GetInfoByType(unsigned int type, unsigned short& value, unsigned int occurrence) const;

    // Whether a value item of `type` is present (basic items do not count).
    bool HasAttribute(unsigned int type) const;
    unsigned int GetAttributeCount() const;
    // True when `handle` addresses an item of the list.
    bool IsValidHandle(unsigned int handle) const;

    // Advance `handle` by one; TLV_ERROR_NO_MORE_DATA when it is then at or
    // past the end (the second form also gives the type of the new item).
    long NextTLV(unsigned int& handle) const;
    long NextTLV(unsigned int& handle, unsigned short& type) const;

    // Iteration: read the item at `handle`, then advance it. A failed read
    // returns its code with `handle` unchanged; after a successful read the
    // result is TLV_ERROR_NO_MORE_DATA when that was the last item.
    long GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& value) const;
    long GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& length,
                          unsigned char* buffer) const;
    long GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& length,
                          const unsigned char** value) const;
    long GetNextAttribute(unsigned int& handle, bool& basic, unsigned short& type, unsigned short& value,
                          unsigned short& length, unsigned char* buffer);

protected:
    // Replaces the value of the first item of `type` with the given bytes
    // (stored as they are) or appends a value item when there is none.
    long ReplaceAttribute(unsigned short type, unsigned short length, const unsigned char* value);
    // The same for a basic item.
    long ReplaceAttribute(unsigned short type, unsigned short value);

private:
    // A block of the list's storage; its bytes follow the header.
    struct StorageBlock {
        StorageBlock* next;
        size_t size;
        size_t used;
    };

    // Handle of occurrence `occurrence` of `type`, or false.
    bool findByType(unsigned int type, unsigned int occurrence, unsigned int& handle) const;
    const CSingleTLV* itemAt(unsigned int handle) const;
    long advance(unsigned int& handle) const;

    // `size` bytes of the list's storage (8-byte aligned), kept until Clear.
    unsigned char* carve(size_t size);
    // Wipes every block of storage, then releases them.
    void releaseStorage();
    // Makes an item in the list's storage (value bytes right behind it) and
    // appends it; the arguments are already checked.
    void appendValueItem(unsigned short type, unsigned short length, const unsigned char* value);
    void appendBasicItem(unsigned short type, unsigned short value);
    void appendItem(CSingleTLV* item);

    // Types the list may hold, one bit per type modulo 128: a clear bit
    // spares a look-up the scan.
    void noteType(unsigned short type)
    {
        m_typeBits[(type >> 6) & 1u] |= uint64_t(1) << (type & 63u);
    }
    bool mayHoldType(unsigned int type) const
    {
        return m_itemsHandedOut || ((m_typeBits[(type >> 6) & 1u] >> (type & 63u)) & 1u) != 0;
    }
    // Once an item object is handed out or handed in, its holder may change
    // it: the type bits and the body size are no longer kept, and Clear
    // looks at every item.
    void handOutItems() const { m_itemsHandedOut = true; }

    std::vector<CSingleTLV*> m_items;
    StorageBlock* m_storage;  // newest block first
    uint64_t m_typeBits[2];
    uint64_t m_bodySize;  // serialised size, kept while no item is handed out
    mutable bool m_itemsHandedOut;
};
