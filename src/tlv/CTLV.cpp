#include "CTLV.h"

#include <cstdint>
#include <limits>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {

const unsigned int kMaxRoom = 0xFFFF;

inline unsigned short clampRoom(unsigned int length)
{
    return static_cast<unsigned short>(length > kMaxRoom ? kMaxRoom : length);
}

}  // namespace

CTLV::CTLV() {}

CTLV::~CTLV()
{
    Clear();
}

void CTLV::Clear()
{
    for (CSingleTLV* item : m_items) {
        delete item;
    }
    m_items.clear();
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
    CSingleTLV* item = new CSingleTLV();
    const long rc = item->SetAttribute(type, length, value);
    if (rc != 0) {
        delete item;
        return rc;
    }
    m_items.push_back(item);
    return 0;
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    CSingleTLV* item = new CSingleTLV();
    item->SetAttribute(type, value);
    m_items.push_back(item);
    return 0;
}

long CTLV::ReplaceAttribute(unsigned short type, unsigned short length, const unsigned char* value)
{
    unsigned int handle = 0;
    if (!findByType(type, 0, handle)) {
        return CTLV::AddAttribute(type, length, value);
    }
    return m_items[handle]->SetAttribute(type, length, value);
}

long CTLV::ReplaceAttribute(unsigned short type, unsigned short value)
{
    unsigned int handle = 0;
    if (!findByType(type, 0, handle)) {
        return CTLV::AddAttribute(type, value);
    }
    return m_items[handle]->SetAttribute(type, value);
}

long CTLV::SetTLV(const unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    Clear();
    unsigned int offset = 0;
    while (offset < length) {
        CSingleTLV* item = new CSingleTLV();
        unsigned int consumed = length - offset;
        const long rc = item->SetBuffer(buffer + offset, consumed);
        if (rc != 0) {
            delete item;
            Clear();
            return rc;
        }
        m_items.push_back(item);
        offset += consumed;
    }
    return 0;
}

long CTLV::SetTLV(const CTLV& other)
{
    if (&other == this) {
        return 0;
    }
    Clear();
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
    uint64_t total = 0;
    for (const CSingleTLV* item : m_items) {
        total += item->GetSize();
    }
    if (total > std::numeric_limits<unsigned int>::max()) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    if (total > length) {
        length = static_cast<unsigned int>(total);
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    unsigned int offset = 0;
    for (const CSingleTLV* item : m_items) {
        unsigned int room = length - offset;
        item->GetBuffer(buffer + offset, room);
        offset += room;
    }
    length = offset;
    return 0;
}

long CTLV::AddSingleTLV(CSingleTLV* item)
{
    if (item != nullptr) {
        m_items.push_back(item);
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
    if (type > 0xFFFF) {
        return false;
    }
    unsigned int seen = 0;
    for (unsigned int h = 0; h < m_items.size(); ++h) {
        unsigned short itemType = 0;
        m_items[h]->GetType(itemType);
        if (itemType == type) {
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
    basic = IsBasicValue(handle);
    const long rc = basic ? GetAttribute(handle, type, value) : GetAttribute(handle, type, length, buffer);
    return rc != 0 ? rc : advance(handle);
}
