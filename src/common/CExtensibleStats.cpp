/*
 * Stores counters in a heap map keyed by a packed 32-bit key and owns a fixed 1024-byte buffer
 * that GetSerialized fills with one 16-byte record per counter. The Add and Set methods write
 * categories 0 and 1, Aggregate derives category 2 from category 1, and DeSerialize merges records
 * back into the map.
 */
#include "CExtensibleStats.h"

#include <cstring>
#include <vector>

#include "ReturnCodes.h"

namespace {
// Room for 64 records of 16 bytes, so GetSerialized never reallocates.
const unsigned int kBufferSize = CExtensibleStats::RECORD_SIZE * CExtensibleStats::MAX_RECORDS;
}  // namespace

CExtensibleStats::CExtensibleStats(long& result)
    : m_pStats(new std::map<uint32_t, unsigned long long>()), m_pBuffer(new unsigned char[kBufferSize]())
{
    result = 0;
}

CExtensibleStats::CExtensibleStats(const CExtensibleStats& other)
    : m_pStats(new std::map<uint32_t, unsigned long long>(*other.m_pStats)),
      m_pBuffer(new unsigned char[kBufferSize]())
{
}

CExtensibleStats::~CExtensibleStats() = default;

// The buffer is left alone: a pointer from an earlier GetSerialized still points at this object's
// own records.
CExtensibleStats& CExtensibleStats::operator=(const CExtensibleStats& other)
{
    if (this != &other)
        *m_pStats = *other.m_pStats;
    return *this;
}

uint32_t CExtensibleStats::MakeKey(StatCategory category, StatSubCategory subCategory, StatType type)
{
    return (category << 24) | (subCategory << 16) | type;
}

void CExtensibleStats::AddStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    (*m_pStats)[MakeKey(CATEGORY_PLAIN, subCategory, type)] += value;
}

void CExtensibleStats::AddUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    (*m_pStats)[MakeKey(CATEGORY_USER_VISIBLE, subCategory, type)] += value;
}

void CExtensibleStats::SetUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    (*m_pStats)[MakeKey(CATEGORY_USER_VISIBLE, subCategory, type)] = value;
}

bool CExtensibleStats::ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const
{
    return m_pStats->count(MakeKey(category, subCategory, type)) != 0;
}

unsigned long long CExtensibleStats::getStat(StatCategory category, StatSubCategory subCategory,
                                             StatType type) const
{
    auto it = m_pStats->find(MakeKey(category, subCategory, type));
    return it == m_pStats->end() ? 0 : it->second;
}

unsigned int CExtensibleStats::RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type)
{
    return static_cast<unsigned int>(m_pStats->erase(MakeKey(category, subCategory, type)));
}

void CExtensibleStats::Clear()
{
    m_pStats->clear();
}

void CExtensibleStats::Aggregate()
{
    // Collect the types first: inserting aggregates while walking the map
    // would visit the new entries too.
    std::vector<StatType> aggregateTypes;
    std::vector<std::pair<StatType, unsigned long long>> visible;
    for (const auto& entry : *m_pStats) {
        // Keys are split back with MakeKey's packing: top byte category, low 16 bits type; the
        // subcategory is dropped, so types sum across subcategories.
        StatCategory category = entry.first >> 24;
        StatType type = entry.first & 0xFFFF;
        if (category == CATEGORY_AGGREGATE)
            aggregateTypes.push_back(type);
        else if (category == CATEGORY_USER_VISIBLE)
            visible.emplace_back(type, entry.second);
    }
    // Every type seen anywhere in category 2 has its (2, 7, t) counter reset, so a stale aggregate
    // with no visible counters left stays at 0 instead of being removed.
    for (StatType type : aggregateTypes)
        (*m_pStats)[MakeKey(CATEGORY_AGGREGATE, SUBCATEGORY_AGGREGATE, type)] = 0;
    // Example: (1,3,5)=10 and (1,4,5)=6 give (2,7,5)=16.
    for (const auto& v : visible)
        (*m_pStats)[MakeKey(CATEGORY_AGGREGATE, SUBCATEGORY_AGGREGATE, v.first)] += v.second;
}

unsigned long CExtensibleStats::GetSerialized(unsigned char*& data, unsigned int& length)
{
    // The count check keeps the writes inside the 64-record buffer.
    if (m_pStats->size() > MAX_RECORDS) {
        data = nullptr;
        length = 0;
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    unsigned char* record = m_pBuffer.get();
    for (const auto& entry : *m_pStats) {
        uint32_t key = entry.first;
        uint64_t value = entry.second;
        std::memcpy(record, &key, sizeof key);
        // Record layout: key in host byte order at 0, four zero bytes at 4, value in host byte
        // order at 8; three counters give length 48.
        std::memset(record + 4, 0, 4);
        std::memcpy(record + 8, &value, sizeof value);
        record += RECORD_SIZE;
    }
    data = m_pBuffer.get();
    length = static_cast<unsigned int>(m_pStats->size() * RECORD_SIZE);
    return 0;
}

unsigned long CExtensibleStats::DeSerialize(unsigned char* data, unsigned int length)
{
    if (data == nullptr || length % RECORD_SIZE != 0)
        return GLOBAL_ERROR_BAD_PARAMETER;
    for (unsigned int offset = 0; offset < length; offset += RECORD_SIZE) {
        uint32_t key;
        uint64_t value;
        std::memcpy(&key, data + offset, sizeof key);
        // Bytes 4 to 7 are not read; a length of 0 is accepted and changes nothing, and a repeated
        // key keeps the last record's value.
        std::memcpy(&value, data + offset + 8, sizeof value);
        (*m_pStats)[key] = value;
    }
    return 0;
}
