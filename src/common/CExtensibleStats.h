// Open-ended set of 64-bit counters keyed by (category, subcategory, type),
// serialised as 16-byte records for the statistics IPC message.
// Not thread-safe: one owner at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

typedef uint32_t StatCategory;
typedef uint32_t StatSubCategory;
typedef uint32_t StatType;

class CExtensibleStats {
public:
    // Categories used by the container: 0 plain, 1 shown to the user, 2 aggregates.
    static constexpr StatCategory CATEGORY_PLAIN = 0;
    static constexpr StatCategory CATEGORY_USER_VISIBLE = 1;
    static constexpr StatCategory CATEGORY_AGGREGATE = 2;
    // Subcategory of category 2 that receives the sums made by Aggregate.
    static constexpr StatSubCategory SUBCATEGORY_AGGREGATE = 7;

    static constexpr unsigned int RECORD_SIZE = 16;
    static constexpr unsigned int MAX_RECORDS = 64;

    // Empty set with its serialisation buffer; result is 0.
    explicit CExtensibleStats(long& result);
    // Copies the counters; the copy has a buffer of its own.
    CExtensibleStats(const CExtensibleStats& other);
    ~CExtensibleStats();

    // Copies the counters, not the buffer.
    CExtensibleStats& operator=(const CExtensibleStats& other);

    // Adds to the category-0 counter, created at 0; wraps modulo 2^64.
    void AddStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    // Adds to the category-1 counter, created at 0; wraps modulo 2^64.
    void AddUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    // Sets the category-1 counter.
    void SetUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value);

    bool ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    // 0 when the counter does not exist.
    unsigned long long getStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    // Returns the number of counters removed (0 or 1).
    unsigned int RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type);
    void Clear();

    // Sets every (2, 7, t) to the sum over subcategories of the category-1
    // counters of type t, clearing earlier aggregates first.
    void Aggregate();

    // Points data at the records in ascending key order (valid until the next
    // call or destruction; owned by this object) and sets length. More than 64
    // counters: data null, length 0, GLOBAL_ERROR_BAD_PARAMETER.
    unsigned long GetSerialized(unsigned char*& data, unsigned int& length);
    // Sets the counter of every record, keeping the others. A null pointer or
    // a length that is not a multiple of 16 gives GLOBAL_ERROR_BAD_PARAMETER.
    unsigned long DeSerialize(unsigned char* data, unsigned int length);

private:
    // Category in bits 24-31, subcategory in 16-23, type in 0-15 (combined unmasked).
    static uint32_t MakeKey(StatCategory category, StatSubCategory subCategory, StatType type);

    std::unique_ptr<std::map<uint32_t, unsigned long long>> m_pStats;
    std::unique_ptr<unsigned char[]> m_pBuffer;
};
