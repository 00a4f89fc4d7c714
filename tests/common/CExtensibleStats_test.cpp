/*
 * Tests a map of 64-bit counters keyed by a category and two type numbers. Category 0 holds plain
 * stats, category 1 holds user-visible ones, and category 2 holds the sums that Aggregate builds
 * from category 1. The tests check adding, setting, wrap-around and removal, aggregation, and the
 * binary form that GetSerialized produces and DeSerialize reads back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "CExtensibleStats.h"

namespace {

struct Record {
    uint32_t key;
    uint64_t value;
};

// Each record is 16 bytes: a 4-byte key at offset 0 and an 8-byte value at offset 8, with bytes 4
// to 7 skipped. Trailing bytes short of a full record are ignored.
std::vector<Record> Records(const unsigned char* data, unsigned int length)
{
    std::vector<Record> out;
    for (unsigned int off = 0; off + 16 <= length; off += 16) {
        Record r;
        std::memcpy(&r.key, data + off, 4);
        std::memcpy(&r.value, data + off + 8, 8);
        out.push_back(r);
    }
    return out;
}

}  // namespace

TEST(CExtensibleStats, CountersAddSetAndWrap)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    EXPECT_EQ(0, rc);

    stats.AddStat(3, 5, 5);
    stats.AddStat(3, 5, 6);
    // Adding to the same counter sums, giving 5 + 6 = 11, and only in category 0.
    EXPECT_EQ(11u, stats.getStat(0, 3, 5));
    EXPECT_FALSE(stats.ContainsStat(1, 3, 5));

    stats.SetUserVisibleStat(3, 5, 100);
    stats.AddUserVisibleStat(3, 5, 7);
    EXPECT_EQ(107u, stats.getStat(1, 3, 5));

    stats.AddStat(1, 1, UINT64_MAX);
    // The sum wraps modulo 2^64, so UINT64_MAX + 2 gives 1.
    stats.AddStat(1, 1, 2);
    EXPECT_EQ(1u, stats.getStat(0, 1, 1));

    EXPECT_EQ(0u, stats.getStat(2, 7, 5));
    // RemoveStat returns how many counters it removed, so a second removal returns 0.
    EXPECT_EQ(1u, stats.RemoveStat(0, 3, 5));
    EXPECT_EQ(0u, stats.RemoveStat(0, 3, 5));
    EXPECT_FALSE(stats.ContainsStat(0, 3, 5));
    stats.Clear();
    EXPECT_FALSE(stats.ContainsStat(1, 3, 5));
}

TEST(CExtensibleStats, AggregateSumsUserVisibleCountersAndIsRepeatable)
{
    long rc;
    CExtensibleStats stats(rc);
    stats.SetUserVisibleStat(3, 5, 10);
    stats.SetUserVisibleStat(4, 5, 7);
    stats.SetUserVisibleStat(4, 6, 1);
    stats.AddStat(3, 5, 1000);  // category 0 is not aggregated
    stats.Aggregate();
    // Aggregate adds the category-1 counters that share a second type into category 2 under first
    // type 7: 10 + 7 = 17 for type 5, and 1 for type 6.
    EXPECT_EQ(17u, stats.getStat(2, 7, 5));
    EXPECT_EQ(1u, stats.getStat(2, 7, 6));
    stats.Aggregate();
    // Aggregate recomputes instead of adding on, so a second run still gives 17.
    EXPECT_EQ(17u, stats.getStat(2, 7, 5));

    // An aggregate whose inputs are gone is cleared to 0, not left stale.
    stats.RemoveStat(1, 4, 6);
    stats.Aggregate();
    EXPECT_TRUE(stats.ContainsStat(2, 7, 6));
    EXPECT_EQ(0u, stats.getStat(2, 7, 6));
}

TEST(CExtensibleStats, SerialisesRecordsInKeyOrderAndRoundTrips)
{
    long rc;
    CExtensibleStats stats(rc);
    stats.SetUserVisibleStat(2, 1, 42);  // key 0x01020001
    stats.AddStat(0x12, 0x3456, 9);      // key 0x00123456
    unsigned char* data = nullptr;
    // The preset 99 shows that length is overwritten with the serialised size, 2 records of 16
    // bytes.
    unsigned int length = 99;
    ASSERT_EQ(0u, stats.GetSerialized(data, length));
    ASSERT_EQ(32u, length);
    auto records = Records(data, length);
    ASSERT_EQ(2u, records.size());
    // The key packs category << 24 | first << 16 | second, and records come out in ascending key
    // order.
    EXPECT_EQ(0x00123456u, records[0].key);
    EXPECT_EQ(9u, records[0].value);
    EXPECT_EQ(0x01020001u, records[1].key);
    EXPECT_EQ(42u, records[1].value);

    CExtensibleStats copy(rc);
    copy.SetUserVisibleStat(9, 9, 1);  // kept: the map is not emptied first
    copy.SetUserVisibleStat(2, 1, 5);  // replaced by the record
    // DeSerialize merges into the existing map and replaces only the counters whose key appears in
    // the data.
    ASSERT_EQ(0u, copy.DeSerialize(data, length));
    EXPECT_EQ(42u, copy.getStat(1, 2, 1));
    EXPECT_EQ(9u, copy.getStat(0, 0x12, 0x3456));
    EXPECT_EQ(1u, copy.getStat(1, 9, 9));
}

TEST(CExtensibleStats, SixtyFourRecordLimit)
{
    long rc;
    CExtensibleStats stats(rc);
    for (StatType t = 0; t < 64; ++t)
        stats.AddStat(1, t, t);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0u, stats.GetSerialized(data, length));
    // 64 records of 16 bytes fill 1024 bytes, the most that is accepted.
    EXPECT_EQ(1024u, length);
    EXPECT_NE(nullptr, data);

    stats.AddStat(1, 64, 1);
    // A 65th counter makes serialising fail and leaves the output pointer null and the length 0.
    EXPECT_EQ(0xFE000002u, stats.GetSerialized(data, length));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, length);
}

TEST(CExtensibleStats, DeSerializeRefusesBadInput)
{
    long rc;
    CExtensibleStats stats(rc);
    unsigned char buffer[48] = {};
    // 40 is not a multiple of 16, so it is refused; a null buffer with a non-zero length is
    // refused too, while a length of 0 succeeds.
    EXPECT_EQ(0xFE000002u, stats.DeSerialize(buffer, 40));
    EXPECT_EQ(0xFE000002u, stats.DeSerialize(nullptr, 16));
    EXPECT_EQ(0u, stats.DeSerialize(buffer, 0));
    EXPECT_FALSE(stats.ContainsStat(0, 0, 0));
}

TEST(CExtensibleStats, AssignmentCopiesCountersOnly)
{
    long rc;
    CExtensibleStats a(rc), b(rc);
    a.AddStat(1, 2, 3);
    b.AddStat(4, 5, 6);
    // Assignment replaces b's counters with copies of a's, so later changes to a do not reach b.
    b = a;
    EXPECT_EQ(3u, b.getStat(0, 1, 2));
    EXPECT_FALSE(b.ContainsStat(0, 4, 5));
    a.AddStat(1, 2, 1);
    EXPECT_EQ(3u, b.getStat(0, 1, 2));
}
