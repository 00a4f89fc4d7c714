/*
 * Exercises the CTLV item list and the CSingleTLV item through their public calls: parsing a byte
 * body with SetTLV, appending with AddAttribute, lookups by type and occurrence, iteration by
 * handle, sizing and writing with GetTLV, and copying between lists. Expected bytes are written
 * out by hand, so the tests pin the wire layout. Each item starts with a big-endian 16-bit type.
 * When the type's top bit is set, the item is basic and carries one 16-bit value. Otherwise a
 * 16-bit length follows, then that many value bytes. Each test builds its own list, so no state is
 * shared between tests.
 */
#include <gtest/gtest.h>

#include "CTLV.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

// Passes the whole vector to SetTLV, narrowing its size to the unsigned int the call takes, and
// returns SetTLV's code unchanged.
long parse(CTLV& list, const Bytes& bytes)
{
    return list.SetTLV(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

}  // namespace

TEST(TlvItemFormat, GoldenItemsFromTheirParts)
{
    CTLV list;
    const unsigned char abc[] = {0x61, 0x62, 0x00};
    // Basic item: type 3 with value 1 serialises as 0x80 0x03, the type with its top bit set, then
    // 0x00 0x01.
    ASSERT_EQ(0, list.AddAttribute(3, 1));
    // Value item: type 2, length 3, then the three bytes exactly as given, including the trailing
    // zero.
    ASSERT_EQ(0, list.AddAttribute(2, 3, abc));
    EXPECT_EQ((Bytes{0x80, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x61, 0x62, 0x00}), serialise(list));
}

TEST(TlvItemFormat, BasicItemParsesAndSerialisesBack)
{
    CTLV list;
    // 0x80 0x05 is type 5 with the basic flag, and 0x12 0x34 is the big-endian value 0x1234.
    const Bytes body = {0x80, 0x05, 0x12, 0x34};
    ASSERT_EQ(0, parse(list, body));
    ASSERT_EQ(1u, list.GetAttributeCount());
    EXPECT_TRUE(list.IsBasicValue(0));
    unsigned short type = 0, value = 0;
    ASSERT_EQ(0, list.GetAttribute(0, type, value));
    EXPECT_EQ(5, type);
    EXPECT_EQ(0x1234, value);
    // Serialising must give back the parsed bytes exactly, so nothing is reordered or re-encoded.
    EXPECT_EQ(body, serialise(list));
}

TEST(TlvItemFormat, EmptyValueItemReadsWithNoRoom)
{
    CTLV list;
    // Type 7 with a declared length of 0 and no value bytes is well formed.
    ASSERT_EQ(0, parse(list, {0x00, 0x07, 0x00, 0x00}));
    unsigned short type = 0, length = 0;
    unsigned char byte = 0;
    ASSERT_EQ(0, list.GetAttribute(0, type, length, &byte));
    EXPECT_EQ(7, type);
    EXPECT_EQ(0, length);
    unsigned int size = 0;
    // A zero-length value needs no room, so a null buffer with size 0 succeeds.
    EXPECT_EQ(0, list.GetInfoByType(7, static_cast<unsigned char*>(nullptr), size, 0));
    EXPECT_TRUE(list.HasAttribute(7));
}

TEST(TlvParse, MalformedBodiesAreRefusedWhole)
{
    // Two well-formed items make 10 bytes: type 1 with two value bytes, then basic type 2 with
    // value 5.
    const Bytes good = {0x00, 0x01, 0x00, 0x02, 0xAA, 0xBB, 0x80, 0x02, 0x00, 0x05};
    const Bytes cases[] = {
        good + Bytes{0x00},                    // one stray byte
        good + Bytes{0x00, 0x01},              // two
        good + Bytes{0x00, 0x01, 0x00},        // three
        good + Bytes{0x00, 0x03, 0x00, 0x05, 0x01},  // declared length past the end
        Bytes{0x00, 0x01, 0xFF, 0xFF},         // 65535 announced, none present
        Bytes{0x80},                           // header cut short
    };
    // Each list starts with one item, so the test can see that a failed parse empties the list
    // rather than keeping the old item or a parsed prefix.
    for (const Bytes& body : cases) {
        CTLV list;
        list.AddAttribute(9, 9);
        EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, parse(list, body)) << body.size();
        EXPECT_EQ(0u, list.GetAttributeCount());
    }
    CTLV list;
    EXPECT_EQ(0, parse(list, good));
    EXPECT_EQ(2u, list.GetAttributeCount());
}

TEST(TlvParse, NullAndEmptyBuffers)
{
    CTLV list;
    list.AddAttribute(1, 1);
    // A null buffer with a nonzero length fails without touching the list, so the earlier item
    // survives; the malformed bodies above clear it instead.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, list.SetTLV(nullptr, 4));
    EXPECT_EQ(1u, list.GetAttributeCount());
    const unsigned char none = 0;
    // A zero length with a non-null pointer is a valid empty body, and it replaces the list with
    // nothing.
    EXPECT_EQ(0, list.SetTLV(&none, 0));
    EXPECT_EQ(0u, list.GetAttributeCount());
}

TEST(TlvParse, SingleItemReportsBytesConsumedAndNoOverRead)
{
    CSingleTLV item;
    // The buffer holds exactly what is announced; ASan catches any read beyond.
    Bytes bytes = {0x00, 0x04, 0x00, 0x02, 0x10, 0x20};
    unsigned int length = static_cast<unsigned int>(bytes.size());
    // SetBuffer reads one item and writes back through length how many bytes it used: 4 header
    // bytes plus 2 value bytes gives 6.
    ASSERT_EQ(0, item.SetBuffer(bytes.data(), length));
    EXPECT_EQ(6u, length);
    bytes.pop_back();
    length = static_cast<unsigned int>(bytes.size());
    // With only 5 bytes, the announced 2-byte value does not fit; the call fails and length stays
    // at the 5 passed in.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, item.SetBuffer(bytes.data(), length));
    EXPECT_EQ(5u, length);
    // The failed parse does not keep the earlier 6-byte item; GetSize reports 4, the size of a
    // header with no value.
    EXPECT_EQ(4u, item.GetSize());
}

TEST(TlvAppend, ValueItemWithTopBitTypeIsRefused)
{
    CTLV list;
    const unsigned char v = 1;
    // Type 0x8001 has the top bit that marks basic items, so it cannot carry a value; 0x7FFF, the
    // largest type without that bit, is accepted.
    EXPECT_EQ(TLV_ERROR_INVALID_TYPE, list.AddAttribute(0x8001, 1, &v));
    // A null value pointer with length 1 is refused, and neither refusal adds an item.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, list.AddAttribute(1, 1, nullptr));
    EXPECT_EQ(0u, list.GetAttributeCount());
    EXPECT_EQ(0, list.AddAttribute(0x7FFF, 1, &v));
}

TEST(TlvFind, OccurrencesKeepTheirOrder)
{
    CTLV list;
    const unsigned char a = 'A', b = 'B';
    list.AddAttribute(3, 1, &a);
    list.AddAttribute(4, 7);
    list.AddAttribute(3, 1, &b);
    unsigned char out = 0;
    unsigned int length = 1;
    // The last argument is the zero-based occurrence among items of this type, counted in
    // insertion order and skipping the type-4 item between them.
    ASSERT_EQ(0, list.GetInfoByType(3, &out, length, 0));
    EXPECT_EQ('A', out);
    ASSERT_EQ(0, list.GetInfoByType(3, &out, length, 1));
    EXPECT_EQ('B', out);
    length = 1;
    // A third occurrence does not exist; the call fails and leaves length as it was.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, list.GetInfoByType(3, &out, length, 2));
    EXPECT_EQ(1u, length);
    EXPECT_EQ((Bytes{0x00, 0x03, 0x00, 0x01, 'A', 0x80, 0x04, 0x00, 0x07, 0x00, 0x03, 0x00, 0x01, 'B'}),
              serialise(list));
    // 0x10003 does not fit a 16-bit type, and it finds nothing rather than matching type 3 after
    // truncation.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, list.GetInfoByType(0x10003, &out, length, 0));
}

TEST(TlvFind, WrongKindReadsChangeNothing)
{
    CTLV list;
    const unsigned char v[2] = {1, 2};
    list.AddAttribute(1, 2, v);
    list.AddAttribute(2, 5);
    unsigned short value = 77;
    // The unsigned short overload reads only basic items; on a value item it fails and leaves
    // value at 77.
    EXPECT_EQ(TLV_ERROR_NOT_TV_FIELD, list.GetInfoByType(1, value, 0));
    EXPECT_EQ(77, value);
    unsigned char buffer[2] = {9, 9};
    unsigned int length = 2;
    // The buffer overload on a basic item fails without writing the buffer or length.
    EXPECT_EQ(TLV_ERROR_NOT_TLV_FIELD, list.GetInfoByType(2, buffer, length, 0));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(9, buffer[0]);
    // HasAttribute reports only value items, so basic type 2 is present in the list but reported
    // absent.
    EXPECT_FALSE(list.HasAttribute(2));
    EXPECT_TRUE(list.HasAttribute(1));
}

TEST(TlvFind, RoomIsClampedNotWrapped)
{
    CTLV list;
    const Bytes value(300, 0x42);
    list.AddAttribute(1, 300, value.data());
    Bytes buffer(65536 + 10);
    // A room of 65536 (or more) reads as 65535, never as 0 or a small number.
    for (unsigned int room : {65536u, 65536u + 10u, 0x10001u}) {
        unsigned int length = room;
        // The 300-byte value fits in each clamped room, and length comes back as 300.
        ASSERT_EQ(0, list.GetInfoByType(1, buffer.data(), length, 0)) << room;
        EXPECT_EQ(300u, length);
    }
    unsigned int length = 299;
    // One byte short: the read is refused, and length is set to the 300 needed so the caller can
    // retry.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, list.GetInfoByType(1, buffer.data(), length, 0));
    EXPECT_EQ(300u, length);
}

TEST(TlvSerialise, SizeQueryAndSmallBuffers)
{
    CTLV list;
    unsigned int length = 0;
    // An empty list needs 0 bytes, so a size query with length 0 succeeds.
    EXPECT_EQ(0, list.GetTLV(nullptr, length));
    EXPECT_EQ(0u, length);
    list.AddAttribute(1, 2);
    const unsigned char v[3] = {1, 2, 3};
    list.AddAttribute(2, 3, v);
    length = 0;
    // Size query: 4 bytes for the basic item plus 4 + 3 for the value item gives 11.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, list.GetTLV(nullptr, length));
    EXPECT_EQ(11u, length);
    unsigned char small[10] = {0};
    length = sizeof(small);
    // A 10-byte buffer is one byte short; the needed 11 is reported and the buffer is not written.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, list.GetTLV(small, length));
    EXPECT_EQ(11u, length);
    EXPECT_EQ(0, small[0]);
    length = 5;
    // A null buffer with a nonzero length is a bad parameter, not a size query.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, list.GetTLV(nullptr, length));
}

TEST(TlvIterate, ThreeItemsEndWithNoMoreData)
{
    CTLV list;
    list.AddAttribute(1, 10);
    list.AddAttribute(2, 20);
    list.AddAttribute(3, 30);
    unsigned int handle = 0;
    unsigned short type = 0, value = 0;
    std::vector<unsigned short> seen;
    long rc;
    // Each call advances handle. The call that returns the last item also returns NO_MORE_DATA, so
    // the loop records all three values and then stops.
    do {
        rc = list.GetNextAttribute(handle, type, value);
        ASSERT_TRUE(rc == 0 || rc == TLV_ERROR_NO_MORE_DATA);
        seen.push_back(value);
    } while (rc == 0);
    EXPECT_EQ((std::vector<unsigned short>{10, 20, 30}), seen);
    // The handle ends at the item count, and a further call leaves it there.
    EXPECT_EQ(3u, handle);
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, list.GetNextAttribute(handle, type, value));
    EXPECT_EQ(3u, handle);
}

TEST(TlvIterate, CombinedFormReadsBothKinds)
{
    CTLV list;
    const unsigned char v[2] = {5, 6};
    list.AddAttribute(1, 2, v);
    list.AddAttribute(2, 9);
    unsigned int handle = 0;
    bool basic = true;
    unsigned short type = 0, value = 0, length = 2;
    unsigned char buffer[2] = {0};
    // The combined form reports through basic which kind of item it read, and fills either value
    // or length and buffer.
    EXPECT_EQ(0, list.GetNextAttribute(handle, basic, type, value, length, buffer));
    EXPECT_FALSE(basic);
    EXPECT_EQ(1, type);
    EXPECT_EQ(6, buffer[1]);
    // The second item is the last, so its read returns NO_MORE_DATA while still reporting the
    // item.
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, list.GetNextAttribute(handle, basic, type, value, length, buffer));
    EXPECT_TRUE(basic);
    EXPECT_EQ(9, value);
    unsigned short nextType = 0;
    handle = 0;
    // Starting from handle 0, NextTLV reports type 2, the second item's type; a further call finds
    // no more data.
    EXPECT_EQ(0, list.NextTLV(handle, nextType));
    EXPECT_EQ(2, nextType);
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, list.NextTLV(handle));
}

TEST(TlvCopy, CopiesBothKindsAndEmptyLists)
{
    CTLV source;
    const unsigned char v[3] = {1, 2, 3};
    source.AddAttribute(1, 3, v);
    source.AddAttribute(2, 0x55);
    CTLV copy;
    copy.AddAttribute(9, 9);
    // Copying replaces the target's earlier type-9 item.
    ASSERT_EQ(0, copy.SetTLV(source));
    EXPECT_EQ(serialise(source), serialise(copy));
    // Copying a list onto itself leaves its contents intact.
    ASSERT_EQ(0, copy.SetTLV(copy));
    EXPECT_EQ(serialise(source), serialise(copy));
    CTLV empty;
    ASSERT_EQ(0, copy.SetTLV(empty));
    EXPECT_EQ(0u, copy.GetAttributeCount());
}

TEST(TlvItems, ObjectsAndHandles)
{
    CTLV list;
    CSingleTLV* item = new CSingleTLV();
    item->SetAttribute(4, 44);
    // The item is heap-allocated, and the test does not delete it after handing it to the list.
    EXPECT_EQ(0, list.AddSingleTLV(item));
    CSingleTLV* found = nullptr;
    EXPECT_EQ(0, list.GetSingleTLVByType(4, &found));
    // The lookup returns the same pointer that was added.
    EXPECT_EQ(item, found);
    // A missing type reports NO_MORE_DATA here, where GetInfoByType reports NO_ATTRIBUTE.
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, list.GetSingleTLVByType(5, &found));
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, list.GetSingleTLV(1, &found));
    // Handles are zero-based indices, so with one item only handle 0 is valid.
    EXPECT_TRUE(list.IsValidHandle(0));
    EXPECT_FALSE(list.IsValidHandle(1));
    EXPECT_FALSE(list.IsBasicValue(1));
    unsigned short type = 0;
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, list.GetType(1, type));
}

TEST(TlvItems, CopyReadTooSmallSetsOnlyTheLength)
{
    CSingleTLV item;
    const unsigned char v[4] = {1, 2, 3, 4};
    ASSERT_EQ(0, item.SetAttribute(6, 4, v));
    unsigned short type = 99, length = 3;
    unsigned char buffer[4] = {0};
    // A room of 3 for a 4-byte value sets length to 4 and leaves type and buffer alone.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, item.GetAttribute(type, length, buffer));
    EXPECT_EQ(4, length);
    EXPECT_EQ(99, type);
    EXPECT_EQ(0, buffer[0]);
    length = 4;
    // A null buffer is refused even when length is large enough.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, item.GetAttribute(type, length, static_cast<unsigned char*>(nullptr)));
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, item.SetAttribute(6, 2, nullptr));
    unsigned int size = 0;
    unsigned char wire[8];
    size = sizeof(wire);
    // The wire form is 4 header bytes plus the 4 value bytes.
    ASSERT_EQ(0, item.GetBuffer(wire, size));
    EXPECT_EQ(8u, size);
    // Clear returns the item to an empty value item of size 4, not to a basic item.
    item.Clear();
    EXPECT_EQ(4u, item.GetSize());
    EXPECT_FALSE(item.IsBasicValue());
}
