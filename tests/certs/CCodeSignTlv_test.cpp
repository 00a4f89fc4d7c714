/*
 * Exercises CCodeSignTlv, a list of type-length-value items that serializes each item as a
 * two-byte big-endian type, a two-byte big-endian length and the value bytes. A fresh list holds
 * one type-1 marker item carrying ms_Cookie. The helpers build expected bytes with item and read
 * values back with two calls: first with a null buffer to learn the length, then with a buffer of
 * that size. The tests cover IsValid's marker check, damaged input, round trips in item order,
 * absent items, the 65535-byte value limit, and how a file's base name picks a signature item
 * type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CCodeSignTlv.h"
#include "ReturnCodes.h"

namespace {

// The size query must either report TLV_ERROR_INSUFFICIENT_BUFFER with length filled in, or
// succeed with length 0 when the list is empty, as it is after a failed parse.
std::vector<unsigned char> serialize(const CCodeSignTlv& tlv)
{
    unsigned int length = 0;
    const uint32_t rc = tlv.GetCodeSignTlv(nullptr, length);
    EXPECT_TRUE(rc == TLV_ERROR_INSUFFICIENT_BUFFER || (rc == 0 && length == 0));
    std::vector<unsigned char> bytes(length);
    EXPECT_EQ(0u, tlv.GetCodeSignTlv(bytes.data(), length));
    return bytes;
}

// Encodes one expected item with the high byte first for both type and length; for example,
// item(2, "cert") gives 00 02 00 04 followed by the four characters.
std::vector<unsigned char> item(unsigned short type, const std::string& value)
{
    std::vector<unsigned char> bytes = {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
                                        static_cast<unsigned char>(value.size() >> 8),
                                        static_cast<unsigned char>(value.size())};
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

// Takes the getter as a member-function pointer so that GetCert and GetImCert share one two-call
// read, in which the call without a buffer must report TLV_ERROR_INSUFFICIENT_BUFFER.
std::string read(const CCodeSignTlv& tlv, uint32_t (CCodeSignTlv::*get)(unsigned char*, unsigned int&) const)
{
    unsigned int length = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, (tlv.*get)(nullptr, length));
    std::string value(length, '\0');
    EXPECT_EQ(0u, (tlv.*get)(reinterpret_cast<unsigned char*>(&value[0]), length));
    return value;
}

const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// The expected 47 bytes are 4 header bytes plus the 43-character cookie, and IsValid accepts this
// default list.
TEST(CCodeSignTlv, FreshObjectIsOneMarkerItem)
{
    CCodeSignTlv tlv;
    EXPECT_EQ(item(1, CCodeSignTlv::ms_Cookie), serialize(tlv));
    EXPECT_EQ(43u, std::strlen(CCodeSignTlv::ms_Cookie));
    EXPECT_EQ(0u, tlv.IsValid());
}

// Parsing does not check the marker, so every case loads. IsValid then judges only the first
// type-1 item: none gives NO_ATTRIBUTE, 45 bytes gives INSUFFICIENT_BUFFER, other text of any
// length gives UNEXPECTED, and the cookie plus one NUL (44 bytes) passes.
TEST(CCodeSignTlv, IsValidJudgesTheFirstMarkerItem)
{
    const std::string marker = CCodeSignTlv::ms_Cookie;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        uint32_t expected;
    } cases[] = {
        {"no marker item", item(2, "cert"), TLV_ERROR_NO_ATTRIBUTE},
        {"45 bytes", item(1, marker + "xy"), TLV_ERROR_INSUFFICIENT_BUFFER},
        {"43 other characters", item(1, std::string(43, 'z')), TLV_ERROR_UNEXPECTED},
        {"marker with NUL", item(1, marker + std::string(1, '\0')), 0},
        {"marker then a wrong one", [&] {
             // A correct marker is followed by a second type-1 item with other text, and IsValid
             // still returns 0, so only the first marker item is checked.
             auto b = item(1, marker);
             auto c = item(1, "other");
             b.insert(b.end(), c.begin(), c.end());
             return b;
         }(),
         0},
        {"beginning of the marker only", item(1, marker.substr(0, 10)), TLV_ERROR_UNEXPECTED},
        {"empty marker item", item(1, ""), TLV_ERROR_UNEXPECTED},
    };
    // A fresh object per case shows that SetCodeSignTlv replaces the default marker item instead
    // of adding to it.
    for (const Case& c : cases) {
        CCodeSignTlv tlv;
        ASSERT_EQ(0u, tlv.SetCodeSignTlv(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()))) << c.name;
        EXPECT_EQ(c.expected, tlv.IsValid()) << c.name;
    }
}

TEST(CCodeSignTlv, DamagedBytesLeaveTheListEmpty)
{
    CCodeSignTlv tlv;
    // The header claims a 9-byte value but only one byte follows, so parsing fails.
    const unsigned char truncated[] = {0, 2, 0, 9, 'a'};
    EXPECT_NE(0u, tlv.SetCodeSignTlv(truncated, sizeof(truncated)));
    // A failed parse leaves an empty list rather than the default marker, so IsValid finds no
    // marker and serialization yields zero bytes.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, tlv.IsValid());
    EXPECT_TRUE(serialize(tlv).empty());

    // Clear restores the single marker item, not an empty list.
    tlv.Clear();
    EXPECT_EQ(item(1, CCodeSignTlv::ms_Cookie), serialize(tlv));
}

TEST(CCodeSignTlv, ItemsRoundTripInOrder)
{
    CCodeSignTlv signer;
    const std::string cert = "signer-der", im1 = "first-im", im2 = "second-im", sig = "signature";
    ASSERT_EQ(0u, signer.SetCert(bytesOf(cert), cert.size()));
    ASSERT_EQ(0u, signer.AddImCert(bytesOf(im1), im1.size()));
    ASSERT_EQ(0u, signer.AddImCert(bytesOf(im2), im2.size()));
    // The expected bytes below show the signature stored as a type-6 item holding only the
    // signature bytes; the file name does not appear in the encoding.
    ASSERT_EQ(0u, signer.SetSignature("x.sh", bytesOf(sig), sig.size(), CCodeSignTlv::TLV_TYPE_SIGNED_FILE));

    std::vector<unsigned char> expected = item(1, CCodeSignTlv::ms_Cookie);
    // Items come out in insertion order: marker, certificate (type 2), both intermediate
    // certificates (type 3), then the signature.
    for (auto part : {item(2, cert), item(3, im1), item(3, im2), item(6, sig)}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    const std::vector<unsigned char> bytes = serialize(signer);
    EXPECT_EQ(expected, bytes);

    CCodeSignTlv parsed;
    ASSERT_EQ(0u, parsed.SetCodeSignTlv(bytes.data(), static_cast<unsigned int>(bytes.size())));
    EXPECT_EQ(0u, parsed.IsValid());
    EXPECT_EQ(cert, read(parsed, &CCodeSignTlv::GetCert));
    // With two type-3 items present, GetImCert returns the first one.
    EXPECT_EQ(im1, read(parsed, &CCodeSignTlv::GetImCert));
    unsigned int length = 0;
    // The lookup is by type alone, so a name different from the one used at signing still finds
    // the 9-byte signature.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER,
              parsed.GetSignature("ignored", nullptr, length, CCodeSignTlv::TLV_TYPE_SIGNED_FILE));
    EXPECT_EQ(sig.size(), length);
    // No item of the FILE_CLI type exists, so the result is TLV_ERROR_NO_ATTRIBUTE.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetSignature("x", nullptr, length, CCodeSignTlv::TLV_TYPE_FILE_CLI));

    CCodeSignTlv copy;
    // The object overload copies another list, and its serialization must match byte for byte.
    ASSERT_EQ(0u, copy.SetCodeSignTlv(parsed));
    EXPECT_EQ(bytes, serialize(copy));

    // A 3-byte buffer is refused and length is raised to the full size needed.
    unsigned int small = 3;
    unsigned char buffer[3];
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, copy.GetCodeSignTlv(buffer, small));
    EXPECT_EQ(bytes.size(), small);
}

TEST(CCodeSignTlv, MissingItemsAndDates)
{
    CCodeSignTlv tlv;
    unsigned int length = 0;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, tlv.GetCert(nullptr, length));
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, tlv.GetImCert(nullptr, length));
    unsigned char date[8] = {1};
    length = sizeof(date);
    // Both date calls report TLV_ERROR_NOT_IMPLEMENTED for any input, null included.
    EXPECT_EQ(TLV_ERROR_NOT_IMPLEMENTED, tlv.GetDate(date, length));
    EXPECT_EQ(TLV_ERROR_NOT_IMPLEMENTED, tlv.SetDate(date, sizeof(date)));
    EXPECT_EQ(TLV_ERROR_NOT_IMPLEMENTED, tlv.SetDate(nullptr, 0));
}

TEST(CCodeSignTlv, OversizedValueIsRefusedNotCut)
{
    CCodeSignTlv tlv;
    // 65536 is one past the largest value a 16-bit length can hold, so the setter must refuse it
    // and store nothing rather than write a truncated length.
    std::vector<unsigned char> big(65536, 'a');
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, tlv.SetCert(big.data(), static_cast<unsigned int>(big.size())));
    unsigned int length = 0;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, tlv.GetCert(nullptr, length));
    // 65535 bytes, the 16-bit maximum, is accepted.
    EXPECT_EQ(0u, tlv.SetCert(big.data(), 65535));
}

// The part after the last slash is matched against ms_FileSignTuple without regard to case. A
// trailing slash, an unknown name, or a table name used as a directory all give
// TLV_ERROR_NO_ATTRIBUTE.
TEST(CCodeSignTlv, FileTypeFromBaseName)
{
    struct Case {
        const char* file;
        uint32_t rc;
        uint32_t type;
    } cases[] = {
        {"vpnagentd", 0, 100},
        {"/opt/x/bin/VPNAgentD", 0, 100},
        {"dir/VpnDownloader.SH", 0, 102},
        {"/opt/x/bin/", TLV_ERROR_NO_ATTRIBUTE, 7},
        {"unknown", TLV_ERROR_NO_ATTRIBUTE, 7},
        {"vpnagentd/other", TLV_ERROR_NO_ATTRIBUTE, 7},
    };
    for (const Case& c : cases) {
        // The preset value 7 shows that a failed lookup leaves the output type unchanged.
        CCodeSignTlv::TLV_TYPE type = static_cast<CCodeSignTlv::TLV_TYPE>(7);
        EXPECT_EQ(c.rc, CCodeSignTlv::GetTlvFileTypeFromFile(c.file, type)) << c.file;
        EXPECT_EQ(c.type, static_cast<uint32_t>(type)) << c.file;
    }
    CCodeSignTlv::TLV_TYPE type = CCodeSignTlv::TLV_TYPE_NONE;
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, CCodeSignTlv::GetTlvFileTypeFromFile(nullptr, type));

    // The counts show that several base names can share one type, while type 105 has no row; every
    // row type must index inside the array.
    unsigned int perType[113] = {0};
    for (const auto& row : CCodeSignTlv::ms_FileSignTuple) {
        ASSERT_LT(row.type, 113u);
        ++perType[row.type];
    }
    EXPECT_EQ(3u, perType[100]);
    EXPECT_EQ(2u, perType[102]);
    EXPECT_EQ(2u, perType[104]);
    EXPECT_EQ(0u, perType[105]);
}

TEST(CCodeSignTlv, SetSignatureWithDerivedType)
{
    CCodeSignTlv tlv;
    const std::vector<unsigned char> before = serialize(tlv);
    const std::string sig = "sig";
    // With TLV_TYPE_NONE the type comes from the file name, and an unknown name still returns 0
    // but adds no item, so the bytes stay the same.
    EXPECT_EQ(0u, tlv.SetSignature("/x/not-a-product-file", bytesOf(sig), 3, CCodeSignTlv::TLV_TYPE_NONE));
    EXPECT_EQ(before, serialize(tlv));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, tlv.SetSignature(nullptr, bytesOf(sig), 3, CCodeSignTlv::TLV_TYPE_NONE));

    // A name found in the table resolves to TLV_TYPE_FILE_API_LIB, and a lookup by that type with
    // a null name returns the 3-byte length.
    ASSERT_EQ(0u, tlv.SetSignature("/x/libvpnapi.so", bytesOf(sig), 3, CCodeSignTlv::TLV_TYPE_NONE));
    unsigned int length = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER,
              tlv.GetSignature(nullptr, nullptr, length, CCodeSignTlv::TLV_TYPE_FILE_API_LIB));
    EXPECT_EQ(3u, length);
}
