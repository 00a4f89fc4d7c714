/*
 * Implements the item list. Items the list makes itself live in 8-byte-aligned chunks carved from
 * a chain of storage blocks; their values sit right behind each item, or after a parse point into
 * one copied body. Appends, parses and replaces keep a 128-bit type bitmap and the running
 * serialised size. Look-ups use the bitmap to skip the scan, and GetTLV uses the size instead of
 * walking the items. Once an item object is handed out or in, both are given up and Clear must
 * inspect every item. Each item serialises as two big-endian 16-bit words (the type, with the
 * basic flag for basic items, then the length or the basic value), followed by any value bytes.
 */
#include "CTLV.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "TlvMemory.h"

namespace {

// Largest 16-bit length; larger rooms given to GetInfoByType are clamped to this.
const unsigned int kMaxRoom = 0xFFFF;
// First block of a list's storage, and the largest that growth asks for
// (a larger item gets a block of its own size).
const size_t kFirstBlockSize = 2048;
// Each new block is four times the newest one, capped at kLargestGrowth: 2048, 8192, 32768, then
// 65536 from there on.
const size_t kGrowthFactor = 4;
const size_t kLargestGrowth = 64 * 1024;
// Pointer slots reserved on the first append, so that short lists do not regrow the vector.
const size_t kFirstItemCapacity = 32;

// High byte first: the bytes 0x01 0x02 read as 258.
inline unsigned short readBigEndian16(const unsigned char* p)
{
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}

inline void writeBigEndian16(unsigned char* p, unsigned short v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}

// Wipes a value an item gives up; releases it when the item allocated it.
inline void dropValue(unsigned char* value, unsigned short length, bool owned)
{
    if (value != nullptr) {
        TlvMemory::Wipe(value, length);
        if (owned) {
            delete[] value;
        }
    }
}

// A value item's type must not carry the basic flag: GetTLV writes that type unchanged, so the
// parsed body would read it back as a basic item.
inline long checkValue(unsigned short type, unsigned short length, const unsigned char* value)
{
    if (length != 0 && value == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    if ((type & CSingleTLV::BASIC_FLAG) != 0) {
        return TLV_ERROR_INVALID_TYPE;
    }
    return 0;
}

// A room of 70000 becomes 65535.
inline unsigned short clampRoom(unsigned int length)
{
    return static_cast<unsigned short>(length > kMaxRoom ? kMaxRoom : length);
}

}  // namespace

CTLV::CTLV() : m_storage(nullptr), m_typeBits{0, 0}, m_bodySize(0), m_itemsHandedOut(false) {}

CTLV::~CTLV()
{
    Clear();
}

// Without a handed-out item, every item lives in list storage and owns nothing, so releasing the
// storage is enough. After AddSingleTLV, or after a holder changes an item through its own
// methods, items may sit outside the storage or own their values, so each one is checked.
void CTLV::Clear()
{
    if (m_itemsHandedOut) {
        for (CSingleTLV* item : m_items) {
            if (!item->m_inListStorage) {
                delete item;
            } else if (item->m_ownsValue) {
                // A value given to the item object itself.
                item->Clear();
            }
        }
    }
    m_items.clear();
    releaseStorage();
    m_typeBits[0] = m_typeBits[1] = 0;
    m_bodySize = 0;
    m_itemsHandedOut = false;
}

unsigned char* CTLV::carve(size_t size)
{
    // Rounds up to a multiple of 8, e.g. 13 becomes 16, so that the next item object carved after
    // this one stays aligned.
    size = (size + 7) & ~size_t(7);
    StorageBlock* block = m_storage;
    // Only the newest block is tried; room left in older blocks stays unused until Clear.
    if (block == nullptr || block->size - block->used < size) {
        size_t blockSize = block == nullptr ? kFirstBlockSize : block->size * kGrowthFactor;
        if (blockSize > kLargestGrowth) {
            blockSize = kLargestGrowth;
        }
        // A request larger than the growth size gets a block of exactly its own size.
        if (blockSize < size) {
            blockSize = size;
        }
        // One raw allocation holds the header and then the bytes; the bytes start at block + 1.
        StorageBlock* fresh = static_cast<StorageBlock*>(::operator new(sizeof(StorageBlock) + blockSize));
        fresh->next = block;
        fresh->size = blockSize;
        fresh->used = 0;
        m_storage = fresh;
        block = fresh;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block + 1) + block->used;
    block->used += size;
    return bytes;
}

void CTLV::releaseStorage()
{
    while (m_storage != nullptr) {
        StorageBlock* block = m_storage;
        m_storage = block->next;
        // Only the bytes handed out by carve are wiped, since the rest of a block was never
        // written.
        TlvMemory::Wipe(block + 1, block->used);
        ::operator delete(block);
    }
}

void CTLV::appendItem(CSingleTLV* item)
{
    if (m_items.capacity() == 0) {
        m_items.reserve(kFirstItemCapacity);
    }
    m_items.push_back(item);
}

void CTLV::appendValueItem(unsigned short type, unsigned short length, const unsigned char* value)
{
    // One carve holds both the item object and its value, so both go away together when the
    // storage is released.
    unsigned char* place = carve(sizeof(CSingleTLV) + length);
    CSingleTLV* item = new (place) CSingleTLV();
    item->m_inListStorage = true;
    item->m_type = type;
    item->m_lengthOrValue = length;
    if (length != 0) {
        item->m_value = place + sizeof(CSingleTLV);
        std::memcpy(item->m_value, value, length);
    }
    appendItem(item);
    noteType(type);
    // Keeps the serialised size current: a 6-byte value adds the header plus 6.
    m_bodySize += CSingleTLV::HEADER_SIZE + length;
}

void CTLV::appendBasicItem(unsigned short type, unsigned short value)
{
    // A basic item has no value bytes; its 16-bit value sits in m_lengthOrValue.
    CSingleTLV* item = new (carve(sizeof(CSingleTLV))) CSingleTLV();
    item->m_inListStorage = true;
    item->m_type = type;
    item->m_basic = true;
    item->m_lengthOrValue = value;
    appendItem(item);
    noteType(type);
    m_bodySize += CSingleTLV::HEADER_SIZE;
}

const CSingleTLV* CTLV::itemAt(unsigned int handle) const
{
    return handle < m_items.size() ? m_items[handle] : nullptr;
}

long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                        unsigned char* buffer) const
{
    const CSingleTLV* item = itemAt(handle);
    return item == nullptr ? TLV_ERROR_NO_MORE_DATA : item->GetAttribute(type, length, buffer);
}

long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const
{
    const CSingleTLV* item = itemAt(handle);
    return item == nullptr ? TLV_ERROR_NO_MORE_DATA : item->GetAttribute(type, value);
}

long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                        const unsigned char** value) const
{
    const CSingleTLV* item = itemAt(handle);
    return item == nullptr ? TLV_ERROR_NO_MORE_DATA : item->GetAttribute(type, length, value);
}

long CTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* value)
{
    const long rc = checkValue(type, length, value);
    if (rc != 0) {
        return rc;
    }
    appendValueItem(type, length, value);
    return 0;
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    appendBasicItem(type, value);
    return 0;
}

// First occurrence only. If the item is missing, this appends instead, which also runs the
// argument checks.
long CTLV::ReplaceAttribute(unsigned short type, unsigned short length, const unsigned char* value)
{
    unsigned int handle = 0;
    if (!findByType(type, 0, handle)) {
        return CTLV::AddAttribute(type, length, value);
    }
    CSingleTLV* item = m_items[handle];
    // Such an item came in through AddSingleTLV, so the list is already in handed-out mode and its
    // body size is not relied on.
    if (!item->m_inListStorage) {
        return item->SetAttribute(type, length, value);
    }
    const long rc = checkValue(type, length, value);
    if (rc != 0) {
        return rc;
    }
    // The in-place path applies only to a value in list storage that is no longer than the old
    // one. For example, old length 10 and new length 6: 6 bytes are moved, 4 are wiped, and the
    // body size drops by 4. memmove allows the source to overlap the stored bytes.
    if (!item->m_basic && !item->m_ownsValue && item->m_value != nullptr && length <= item->m_lengthOrValue) {
        // Fits where the old value was: overwrite it and wipe what is left.
        if (length != 0) {
            std::memmove(item->m_value, value, length);
        }
        TlvMemory::Wipe(item->m_value + length, item->m_lengthOrValue - length);
        m_bodySize -= item->m_lengthOrValue - length;
        item->m_lengthOrValue = length;
        // With length 0 the pointer is reset, so the item reads as an empty value.
        if (length == 0) {
            item->m_value = nullptr;
        }
        return 0;
    }
    // Copy before dropping the old value: the source may be that value.
    unsigned char* copy = nullptr;
    if (length != 0) {
        copy = carve(length);
        std::memcpy(copy, value, length);
    }
    dropValue(item->m_value, item->m_lengthOrValue, item->m_ownsValue);
    // A basic item counted only its header, so its old m_lengthOrValue (a value, not a length) is
    // not subtracted. Turning a basic item into an 8-byte value adds 8.
    m_bodySize = m_bodySize - (item->m_basic ? 0 : item->m_lengthOrValue) + length;
    item->m_value = copy;
    item->m_ownsValue = false;
    item->m_basic = false;
    item->m_lengthOrValue = length;
    return 0;
}

long CTLV::ReplaceAttribute(unsigned short type, unsigned short value)
{
    unsigned int handle = 0;
    if (!findByType(type, 0, handle)) {
        return CTLV::AddAttribute(type, value);
    }
    CSingleTLV* item = m_items[handle];
    if (!item->m_inListStorage) {
        return item->SetAttribute(type, value);
    }
    if (!item->m_basic) {
        // Turning a value item into a basic one: its value bytes leave the body size, while its
        // header stays counted.
        dropValue(item->m_value, item->m_lengthOrValue, item->m_ownsValue);
        m_bodySize -= item->m_lengthOrValue;
        item->m_value = nullptr;
        item->m_ownsValue = false;
        item->m_basic = true;
    }
    item->m_lengthOrValue = value;
    return 0;
}

long CTLV::SetTLV(const unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    // Clearing before the checks is why a malformed body leaves the list empty. A null buffer
    // returns earlier and keeps the list.
    Clear();
    // Check every item and count them first, so that the body can be taken
    // into one block: the items, then a copy of the body their values point into.
    size_t count = 0;
    for (unsigned int offset = 0; offset < length; ++count) {
        const unsigned int rest = length - offset;
        // Fewer bytes than a header remain, so the body is truncated.
        if (rest < CSingleTLV::HEADER_SIZE) {
            return TLV_ERROR_INVALID_BUFFER;
        }
        const unsigned short first = readBigEndian16(buffer + offset);
        offset += CSingleTLV::HEADER_SIZE;
        if ((first & CSingleTLV::BASIC_FLAG) == 0) {
            const unsigned short valueLength = readBigEndian16(buffer + offset - 2);
            // Comparing against the bytes left after the header, rather than adding to offset,
            // cannot overflow.
            if (rest - CSingleTLV::HEADER_SIZE < valueLength) {
                return TLV_ERROR_INVALID_BUFFER;
            }
            offset += valueLength;
        }
    }
    if (count == 0) {
        return 0;
    }
    m_items.reserve(count);
    // One carve holds count item objects followed by a copy of the whole body. Values point into
    // that copy, so the caller's buffer is not needed after return.
    unsigned char* place = carve(count * sizeof(CSingleTLV) + length);
    unsigned char* body = place + count * sizeof(CSingleTLV);
    std::memcpy(body, buffer, length);
    // The second pass reads the copy of bytes the first pass already checked, so it re-checks
    // nothing.
    for (unsigned int offset = 0; offset < length; place += sizeof(CSingleTLV)) {
        CSingleTLV* item = new (place) CSingleTLV();
        item->m_inListStorage = true;
        const unsigned short first = readBigEndian16(body + offset);
        const unsigned short second = readBigEndian16(body + offset + 2);
        offset += CSingleTLV::HEADER_SIZE;
        item->m_lengthOrValue = second;
        if ((first & CSingleTLV::BASIC_FLAG) != 0) {
            // The flag is stripped, so m_type holds only the type for both kinds of item.
            item->m_type = static_cast<unsigned short>(first & ~CSingleTLV::BASIC_FLAG);
            item->m_basic = true;
        } else {
            item->m_type = first;
            // A zero-length value keeps a null pointer, as appendValueItem does.
            if (second != 0) {
                item->m_value = body + offset;
            }
            offset += second;
        }
        m_items.push_back(item);
        noteType(item->m_type);
    }
    // The first pass ends with offset exactly at length, so the whole input is the serialised
    // size.
    m_bodySize = length;
    return 0;
}

long CTLV::SetTLV(const CTLV& other)
{
    if (&other == this) {
        return 0;
    }
    Clear();
    // The end of other is found by the value read: past the end, IsBasicValue is false and the
    // pointer read gives TLV_ERROR_NO_MORE_DATA.
    for (unsigned int handle = 0;; ++handle) {
        unsigned short type = 0;
        long rc;
        if (other.IsBasicValue(handle)) {
            unsigned short value = 0;
            rc = other.GetAttribute(handle, type, value);
            if (rc == 0) {
                rc = AddAttribute(type, value);
            }
        } else {
            unsigned short length = 0;
            const unsigned char* value = nullptr;
            rc = other.GetAttribute(handle, type, length, &value);
            if (rc == TLV_ERROR_NO_MORE_DATA) {
                return 0;
            }
            if (rc == 0) {
                rc = AddAttribute(type, length, value);
            }
        }
        // Any other failure from either list empties this one.
        if (rc != 0) {
            Clear();
            return rc;
        }
    }
}

long CTLV::GetTLV(unsigned char* buffer, unsigned int& length) const
{
    if (buffer == nullptr && length != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL buffer passed with non-zero buffer length");
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (m_items.empty()) {
        length = 0;
        return 0;
    }
    uint64_t total = m_bodySize;
    // Handed-out items may have been changed by their holders, so the size is summed from each
    // item instead.
    if (m_itemsHandedOut) {
        total = 0;
        for (const CSingleTLV* item : m_items) {
            total += item->GetSize();
        }
    }
    if (total > std::numeric_limits<unsigned int>::max()) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    // Also serves the size query: with a null buffer and length 0, a non-empty list lands here and
    // reports the size it needs.
    if (total > length) {
        length = static_cast<unsigned int>(total);
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    unsigned char* out = buffer;
    for (const CSingleTLV* item : m_items) {
        if (item->m_basic) {
            // Basic items are marked by setting the flag in the written type.
            writeBigEndian16(out, static_cast<unsigned short>(item->m_type | CSingleTLV::BASIC_FLAG));
            writeBigEndian16(out + 2, item->m_lengthOrValue);
            out += CSingleTLV::HEADER_SIZE;
        } else {
            writeBigEndian16(out, item->m_type);
            writeBigEndian16(out + 2, item->m_lengthOrValue);
            out += CSingleTLV::HEADER_SIZE;
            if (item->m_lengthOrValue != 0) {
                std::memcpy(out, item->m_value, item->m_lengthOrValue);
                out += item->m_lengthOrValue;
            }
        }
    }
    length = static_cast<unsigned int>(total);
    return 0;
}

// The item is not in list storage, so handOutItems makes Clear delete it and stops the type bitmap
// from filtering look-ups, since its type is never noted.
long CTLV::AddSingleTLV(CSingleTLV* item)
{
    if (item != nullptr) {
        appendItem(item);
        handOutItems();
    }
    return 0;
}

long CTLV::GetType(unsigned int handle, unsigned short& type) const
{
    const CSingleTLV* item = itemAt(handle);
    return item == nullptr ? TLV_ERROR_NO_MORE_DATA : item->GetType(type);
}

bool CTLV::IsBasicValue(unsigned int handle) const
{
    const CSingleTLV* item = itemAt(handle);
    return item != nullptr && item->IsBasicValue();
}

long CTLV::GetSingleTLV(unsigned int handle, CSingleTLV** item) const
{
    if (item == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    if (handle >= m_items.size()) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    // The caller may change the item through this pointer, so the cached size and type bits stop
    // being trusted. The flag is mutable, which is why this const method can set it.
    handOutItems();
    *item = m_items[handle];
    return 0;
}

long CTLV::GetSingleTLVByType(unsigned int type, CSingleTLV** item)
{
    unsigned int handle = 0;
    if (!findByType(type, 0, handle)) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return GetSingleTLV(handle, item);
}

bool CTLV::findByType(unsigned int type, unsigned int occurrence, unsigned int& handle) const
{
    // Types are 16-bit, so a larger one cannot match. A clear bitmap bit proves the type is
    // absent; a set bit may also come from a type 128 apart, such as 3 and 131.
    if (type > 0xFFFF || !mayHoldType(type)) {
        return false;
    }
    unsigned int seen = 0;
    const unsigned int count = static_cast<unsigned int>(m_items.size());
    for (unsigned int h = 0; h < count; ++h) {
        if (m_items[h]->m_type == type) {
            if (seen == occurrence) {
                handle = h;
                return true;
            }
            ++seen;
        }
    }
    return false;
}

long CTLV::GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int handle = 0;
    if (!findByType(type, occurrence, handle)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short itemType = 0;
    // The value's length is written back on success and on TLV_ERROR_INSUFFICIENT_BUFFER alike, so
    // a caller can retry with enough room.
    unsigned short itemLength = clampRoom(length);
    const long rc = GetAttribute(handle, itemType, itemLength, buffer);
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        length = itemLength;
    }
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, const unsigned char*& value, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int handle = 0;
    if (!findByType(type, occurrence, handle)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short itemType = 0;
    unsigned short itemLength = clampRoom(length);
    const unsigned char* stored = nullptr;
    const long rc = GetAttribute(handle, itemType, itemLength, &stored);
    // The pointer and length change only on success, and the pointer stays valid only until the
    // list changes.
    if (rc == 0) {
        value = stored;
        length = itemLength;
    }
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, unsigned short& value, unsigned int occurrence) const
{
    unsigned int handle = 0;
    if (!findByType(type, occurrence, handle)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short itemType = 0;
    return GetAttribute(handle, itemType, value);
}

bool CTLV::HasAttribute(unsigned int type) const
{
    unsigned int length = 0;
    // Asks with no room: a present value item answers 0 or TLV_ERROR_INSUFFICIENT_BUFFER, and any
    // other code counts as absent.
    const long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    return rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER;
}

unsigned int CTLV::GetAttributeCount() const
{
    return static_cast<unsigned int>(m_items.size());
}

bool CTLV::IsValidHandle(unsigned int handle) const
{
    return handle < m_items.size();
}

// Increments first, so the handle may end up past the end even when the result is
// TLV_ERROR_NO_MORE_DATA.
long CTLV::advance(unsigned int& handle) const
{
    ++handle;
    return handle < m_items.size() ? 0 : TLV_ERROR_NO_MORE_DATA;
}

long CTLV::NextTLV(unsigned int& handle) const
{
    return advance(handle);
}

long CTLV::NextTLV(unsigned int& handle, unsigned short& type) const
{
    const long rc = advance(handle);
    if (rc != 0) {
        return rc;
    }
    return GetType(handle, type);
}

long CTLV::GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& value) const
{
    const long rc = GetAttribute(handle, type, value);
    return rc != 0 ? rc : advance(handle);
}

long CTLV::GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& length,
                            unsigned char* buffer) const
{
    const long rc = GetAttribute(handle, type, length, buffer);
    return rc != 0 ? rc : advance(handle);
}

long CTLV::GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& length,
                            const unsigned char** value) const
{
    const long rc = GetAttribute(handle, type, length, value);
    return rc != 0 ? rc : advance(handle);
}

long CTLV::GetNextAttribute(unsigned int& handle, bool& basic, unsigned short& type, unsigned short& value,
                            unsigned short& length, unsigned char* buffer)
{
    // The item's kind picks the read. Past the end, IsBasicValue is false and the copy read
    // reports TLV_ERROR_NO_MORE_DATA.
    basic = IsBasicValue(handle);
    const long rc = basic ? GetAttribute(handle, type, value) : GetAttribute(handle, type, length, buffer);
    return rc != 0 ? rc : advance(handle);
}
