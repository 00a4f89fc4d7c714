// The list keeps the items and values it makes in storage of its own: values
// replaced in place, item objects handed out and changed by their holder,
// and stored bytes that must stay where they are while the list grows.
#include <gtest/gtest.h>

#include <string>

#include "CTLV.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

class ReplaceableList : public CTLV {
public:
    using CTLV::ReplaceAttribute;
};

Bytes storedValue(const CTLV& list, unsigned int type, const unsigned char** where = nullptr)
{
    const unsigned char* value = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(0, list.GetInfoByType(type, value, length, 0));
    if (where != nullptr) {
        *where = value;
    }
    return value == nullptr ? Bytes() : Bytes(value, value + length);
}

const unsigned char* text(const char* s)
{
    return reinterpret_cast<const unsigned char*>(s);
}

}  // namespace

TEST(TlvListStorage, ReplacingAValueWipesWhatItGivesUp)
{
    for (bool parsed : {false, true}) {
        SCOPED_TRACE(parsed ? "parsed items" : "appended items");
        ReplaceableList list;
        if (parsed) {
            const Bytes body = {0x00, 0x01, 0x00, 0x08, 's', 'e', 'c', 'r', 'e', 't', '!', '!', 0x80, 0x02, 0x00, 0x05};
            ASSERT_EQ(0, list.SetTLV(body.data(), static_cast<unsigned int>(body.size())));
        } else {
            ASSERT_EQ(0, list.AddAttribute(1, 8, text("secret!!")));
            ASSERT_EQ(0, list.AddAttribute(2, 5));
        }
        const unsigned char* first = nullptr;
        storedValue(list, 1, &first);

        // A shorter value takes the old place; the bytes it no longer uses are zero.
        ASSERT_EQ(0, list.ReplaceAttribute(1, 2, text("ab")));
        const unsigned char* second = nullptr;
        EXPECT_EQ((Bytes{'a', 'b'}), storedValue(list, 1, &second));
        EXPECT_EQ(first, second);
        EXPECT_EQ(Bytes(6, 0), Bytes(first + 2, first + 8));

        // A longer value goes elsewhere and the old place is wiped whole.
        ASSERT_EQ(0, list.ReplaceAttribute(1, 10, text("0123456789")));
        EXPECT_EQ(Bytes(text("0123456789"), text("0123456789") + 10), storedValue(list, 1));
        EXPECT_EQ(Bytes(2, 0), Bytes(first, first + 2));

        // Replaced by its own stored bytes, shorter and as long.
        const unsigned char* own = nullptr;
        storedValue(list, 1, &own);
        ASSERT_EQ(0, list.ReplaceAttribute(1, 4, own + 6));
        EXPECT_EQ((Bytes{'6', '7', '8', '9'}), storedValue(list, 1));
        storedValue(list, 1, &own);
        ASSERT_EQ(0, list.ReplaceAttribute(1, 4, own));
        EXPECT_EQ((Bytes{'6', '7', '8', '9'}), storedValue(list, 1));

        // Value to basic and back; the other item keeps its place.
        ASSERT_EQ(0, list.ReplaceAttribute(1, static_cast<unsigned short>(9)));
        ASSERT_EQ(0, list.ReplaceAttribute(2, 1, text("z")));
        ASSERT_EQ(0, list.ReplaceAttribute(2, static_cast<unsigned short>(7)));
        ASSERT_EQ(0, list.ReplaceAttribute(1, 0, nullptr));
        EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x00, 0x80, 0x02, 0x00, 0x07}), serialise(list));

        // Refused replacements change nothing.
        EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, list.ReplaceAttribute(2, 3, nullptr));
        EXPECT_EQ(TLV_ERROR_INVALID_TYPE, list.ReplaceAttribute(0x8001, 1, text("x")));
        EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x00, 0x80, 0x02, 0x00, 0x07}), serialise(list));
    }
}

TEST(TlvListStorage, ItemObjectsChangedByTheirHolderAreFoundByTheirNewType)
{
    CTLV list;
    ASSERT_EQ(0, list.AddAttribute(1, 3, text("abc")));
    ASSERT_EQ(0, list.AddAttribute(2, 4));

    // The list's own item takes a value allocated by the item itself.
    CSingleTLV* item = nullptr;
    ASSERT_EQ(0, list.GetSingleTLV(0, &item));
    ASSERT_EQ(0, item->SetAttribute(500, 5, text("hello")));
    EXPECT_EQ((Bytes{'h', 'e', 'l', 'l', 'o'}), storedValue(list, 500));
    EXPECT_FALSE(list.HasAttribute(1));

    // An item handed in and changed afterwards.
    CSingleTLV* given = new CSingleTLV();
    ASSERT_EQ(0, given->SetAttribute(3, 1, text("q")));
    ASSERT_EQ(0, list.AddSingleTLV(given));
    ASSERT_EQ(0, given->SetAttribute(600, 9));
    unsigned short value = 0;
    EXPECT_EQ(0, list.GetInfoByType(600, value, 0));
    EXPECT_EQ(9, value);

    EXPECT_EQ((Bytes{0x01, 0xF4, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x80, 0x02, 0x00, 0x04, 0x82, 0x58, 0x00, 0x09}),
              serialise(list));
    // Clearing releases both kinds (checked by the sanitizer), and the list is reusable.
    list.Clear();
    EXPECT_EQ(0u, list.GetAttributeCount());
    EXPECT_FALSE(list.HasAttribute(500));
    ASSERT_EQ(0, list.AddAttribute(7, 1, text("x")));
    EXPECT_EQ((Bytes{0x00, 0x07, 0x00, 0x01, 'x'}), serialise(list));
}

TEST(TlvListStorage, StoredBytesStayPutWhileTheListGrows)
{
    CTLV list;
    ASSERT_EQ(0, list.AddAttribute(1, 5, text("first")));
    const unsigned char* before = nullptr;
    storedValue(list, 1, &before);
    CSingleTLV* firstItem = nullptr;
    ASSERT_EQ(0, list.GetSingleTLV(0, &firstItem));

    // Far more than one block of storage, with values of every size up to the largest.
    const Bytes large(65535, 0x42);
    ASSERT_EQ(0, list.AddAttribute(2, 65535, large.data()));
    for (unsigned short i = 0; i < 2000; ++i) {
        const Bytes value(i % 300, static_cast<unsigned char>(i));
        ASSERT_EQ(0, list.AddAttribute(static_cast<unsigned short>(10 + i % 50), static_cast<unsigned short>(value.size()),
                                       value.data()));
        ASSERT_EQ(0, list.AddAttribute(3, i));
    }
    EXPECT_EQ(4002u, list.GetAttributeCount());
    const unsigned char* after = nullptr;
    EXPECT_EQ((Bytes{'f', 'i', 'r', 's', 't'}), storedValue(list, 1, &after));
    EXPECT_EQ(before, after);
    CSingleTLV* again = nullptr;
    ASSERT_EQ(0, list.GetSingleTLV(0, &again));
    EXPECT_EQ(firstItem, again);
    EXPECT_EQ(large, storedValue(list, 2));

    // The whole list parses back into an equal list.
    const Bytes body = serialise(list);
    CTLV parsed;
    ASSERT_EQ(0, parsed.SetTLV(body.data(), static_cast<unsigned int>(body.size())));
    EXPECT_EQ(4002u, parsed.GetAttributeCount());
    EXPECT_EQ(body, serialise(parsed));
    unsigned short value = 0;
    EXPECT_EQ(0, parsed.GetInfoByType(3, value, 1999));
    EXPECT_EQ(1999, value);
}
