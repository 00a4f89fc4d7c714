/*
 * Tests CCertificateInfoTlv, a record of typed fields serialised as type-length-value: in the
 * expected bytes, a 2-byte type and 2-byte length, high byte first, precede each value, and
 * numbers are stored in host byte order. The tests cover an empty record, exact encodings, round
 * trips and copies, replacement of repeated fields, refusal of stored lengths unlike a field's
 * width, logging of failed reads, how Deserialize treats empty and malformed input, and the
 * 65535-byte field limit.
 */
#include <gtest/gtest.h>

#include "CCertificateInfoTlv.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"
#include "support/LogRecorder.h"

namespace {

// Records a test failure on a nonzero code but still returns the bytes, so the caller's comparison
// runs too.
Bytes serialise(const CCertificateInfoTlv& record)
{
    Bytes bytes;
    EXPECT_EQ(0, record.Serialize(bytes));
    return bytes;
}

}  // namespace

TEST(CertificateInfoRecord, FreshRecordHasNothing)
{
    CCertificateInfoTlv record;
    EXPECT_FALSE(record.HasThumbprint());
    EXPECT_FALSE(record.HasCertStore());
    EXPECT_FALSE(record.HasKSPName());
    // Starts non-empty to show that a failing Serialize still empties its output.
    Bytes bytes = {1};
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, record.Serialize(bytes));
    EXPECT_TRUE(bytes.empty());
    long rc = 0;
    // The copying constructor reports through rc; copying an empty record gives the same no-data
    // code as serialising it.
    CCertificateInfoTlv copy(rc, record);
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, rc);
    std::string text = "keep";
    // A failed read leaves the output as it was.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, record.GetThumbprint(text));
    EXPECT_EQ("keep", text);
}

TEST(CertificateInfoRecord, GoldenFieldEncodings)
{
    CCertificateInfoTlv record;
    // The expected bytes follow the order the fields are set: types 2, 7, 1, 6, then 12.
    ASSERT_EQ(0, record.SetCertStore(2));
    ASSERT_EQ(0, record.SetFromSmartcard(true));
    // An empty thumbprint is still a present field, encoded as 00 01 00 00.
    ASSERT_EQ(0, record.SetThumbprint(""));
    ASSERT_EQ(0, record.SetProviderType(0x0102030405060708ul));
    ASSERT_EQ(0, record.SetCertFormat("pkcs7"));
    // The store is type 0x0002, length 4, then 2 as a host-order uint32; the smartcard flag is one
    // byte 0x01; the provider type has 8 bytes.
    const Bytes expected = Bytes{0x00, 0x02, 0x00, 0x04} + hostBytes(uint32_t(2)) +
                           Bytes{0x00, 0x07, 0x00, 0x01, 0x01} + Bytes{0x00, 0x01, 0x00, 0x00} +
                           Bytes{0x00, 0x06, 0x00, 0x08} + hostBytes(uint64_t(0x0102030405060708ull)) +
                           Bytes{0x00, 0x0C, 0x00, 0x05} + textBytes("pkcs7");
    EXPECT_EQ(expected, serialise(record));

    unsigned int store = 0;
    EXPECT_EQ(0, record.GetCertStore(store));
    EXPECT_EQ(2u, store);
    bool smartcard = false;
    EXPECT_EQ(0, record.GetFromSmartcard(smartcard));
    EXPECT_TRUE(smartcard);
    // Starts as "x" to show the getter overwrites it with the empty value.
    std::string thumbprint = "x";
    EXPECT_TRUE(record.HasThumbprint());
    EXPECT_EQ(0, record.GetThumbprint(thumbprint));
    EXPECT_EQ("", thumbprint);
}

TEST(CertificateInfoRecord, RoundTripThroughBytes)
{
    CCertificateInfoTlv record;
    const Bytes chain = {0x30, 0x82, 0x00, 0x00, 0x01};
    // The embedded NUL shows the text is kept by its length, all 5 bytes, not cut at the NUL.
    record.SetThumbprint(std::string("AB\0CD", 5));
    record.SetCertPKCS7(chain);
    record.SetCertExchangedViaProtocol(false);
    record.SetKSPName("ksp");
    CCertificateInfoTlv rebuilt;
    ASSERT_EQ(0, rebuilt.Deserialize(serialise(record)));
    std::string thumbprint;
    EXPECT_EQ(0, rebuilt.GetThumbprint(thumbprint));
    EXPECT_EQ(std::string("AB\0CD", 5), thumbprint);
    Bytes pkcs7;
    EXPECT_EQ(0, rebuilt.GetCertPKCS7(pkcs7));
    EXPECT_EQ(chain, pkcs7);
    bool exchanged = true;
    EXPECT_EQ(0, rebuilt.GetCertExchangedViaProtocol(exchanged));
    EXPECT_FALSE(exchanged);

    // Starts at -1, so success must set rc to 0.
    long rc = -1;
    CCertificateInfoTlv copy(rc, record);
    EXPECT_EQ(0, rc);
    // The copy serialises to exactly the same bytes.
    EXPECT_EQ(serialise(record), serialise(copy));
}

TEST(CertificateInfoRecord, SettingAFieldAgainReplacesIt)
{
    CCertificateInfoTlv record;
    record.SetThumbprint("A");
    record.SetCertStoreMultiCertAuth("from certificate");
    record.SetThumbprint("B");
    record.SetCertStoreMultiCertAuth("from connection manager");
    // Setting a field again replaces it, so two types give a count of 2, not 4.
    EXPECT_EQ(2u, record.GetAttributeCount());
    std::string text;
    EXPECT_EQ(0, record.GetThumbprint(text));
    EXPECT_EQ("B", text);
    EXPECT_EQ(0, record.GetCertStoreMultiCertAuth(text));
    EXPECT_EQ("from connection manager", text);
}

TEST(CertificateInfoRecord, StoredLengthsOtherThanTheWidthAreRefused)
{
    // Each body is well-formed TLV that Deserialize accepts; only the stored length differs from
    // the getter's width, and the other fields are absent.
    struct Case {
        Bytes body;
    } cases[] = {
        {Bytes{0x00, 0x02, 0x00, 0x02, 0x01, 0x00}},              // store of 2 bytes
        {Bytes{0x00, 0x02, 0x00, 0x00}},                          // store of 0 bytes
        {Bytes{0x00, 0x06, 0x00, 0x04, 1, 2, 3, 4}},               // provider type of 4 bytes
        {Bytes{0x00, 0x07, 0x00, 0x00}},                          // empty flag
    };
    for (const Case& c : cases) {
        CCertificateInfoTlv record;
        ASSERT_EQ(0, record.Deserialize(c.body));
        unsigned int store = 42;
        unsigned long providerType = 43;
        bool flag = true;
        // Each field is either absent or of a wrong length: every read fails.
        EXPECT_NE(0, record.GetCertStore(store));
        EXPECT_NE(0, record.GetProviderType(providerType));
        EXPECT_NE(0, record.GetFromSmartcard(flag));
        // Failing getters leave store and provider type untouched, but the smartcard flag ends
        // false whether it is absent or empty.
        EXPECT_EQ(42u, store);
        EXPECT_EQ(43ul, providerType);
        EXPECT_FALSE(flag);
    }
    CCertificateInfoTlv record;
    // A store shorter than 4 bytes gives GLOBAL_ERROR_UNEXPECTED; 5 bytes gives
    // GLOBAL_ERROR_INSUFFICIENT_BUFFER.
    ASSERT_EQ(0, record.Deserialize(Bytes{0x00, 0x02, 0x00, 0x02, 0x01, 0x00}));
    unsigned int store = 0;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, record.GetCertStore(store));
    ASSERT_EQ(0, record.Deserialize(Bytes{0x00, 0x02, 0x00, 0x05, 1, 2, 3, 4, 5}));
    EXPECT_EQ(GLOBAL_ERROR_INSUFFICIENT_BUFFER, record.GetCertStore(store));
}

TEST(CertificateInfoRecord, FailedReadsAreLoggedUnderTheirCallees)
{
    // Defaults looks for the configuration file in an empty folder, so the logger runs on its
    // default debug levels whatever file is installed.
    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    CCertificateInfoTlv record;
    ASSERT_EQ(0, record.Deserialize(Bytes{0x00, 0x02, 0x00, 0x02, 0x01, 0x00}));
    unsigned int store = 0;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, record.GetCertStore(store));
    // Exactly one entry holds "Invalid size" at the start of a line.
    EXPECT_EQ(1u, log.count("\nInvalid size"));

    // A missing text is reported by the accessor and by the serialiser; a
    // missing byte vector only by the accessor.
    log.clear();
    std::string text;
    // The record holds only the store field, so the thumbprint is absent.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, record.GetThumbprint(text));
    EXPECT_EQ(1u, log.count("Invoked Function: CTLV::GetInfoByType"));
    EXPECT_EQ(1u, log.count("Invoked Function: COpaqueDataAccessorBase::getDataHelper"));
    EXPECT_EQ(1u, log.count("Invoked Function: CAbstractDataSerializer::getVariableData"));
    log.clear();
    Bytes chain;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, record.GetCertPKCS7(chain));
    EXPECT_EQ(1u, log.count("Invoked Function: CTLV::GetInfoByType"));
    EXPECT_EQ(1u, log.count("Invoked Function: COpaqueDataAccessorBase::getDataHelper"));
    // The byte-vector path logs no entry from getVariableData.
    EXPECT_EQ(0u, log.count("Invoked Function: CAbstractDataSerializer::getVariableData"));
}

TEST(CertificateInfoRecord, DeserializeEmptyKeepsMalformedClears)
{
    CCertificateInfoTlv record;
    record.SetReaderName("reader");
    // Empty input returns 0 and keeps the fields already set.
    EXPECT_EQ(0, record.Deserialize(Bytes()));
    EXPECT_TRUE(record.HasReaderName());
    // The field claims 5 bytes but has 1: Deserialize fails, and the record is left with no
    // fields.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, record.Deserialize(Bytes{0x00, 0x09, 0x00, 0x05, 'r'}));
    EXPECT_FALSE(record.HasReaderName());
    EXPECT_EQ(0u, record.GetAttributeCount());
}

TEST(CertificateInfoRecord, SmartcardInfoNeedsAllFourFields)
{
    CCertificateInfoTlv record;
    record.SetContainerName("c");
    record.SetProviderName("p");
    record.SetReaderName("r");
    // Three of the four smartcard fields are not enough; the provider type completes them.
    EXPECT_FALSE(record.IsSmartcardInfoPopulated());
    record.SetProviderType(1ul);
    EXPECT_TRUE(record.IsSmartcardInfoPopulated());
    // Clear removes every field.
    record.Clear();
    EXPECT_FALSE(record.IsSmartcardInfoPopulated());
}

TEST(CertificateInfoRecord, FieldsOf65536BytesAreRefused)
{
    CCertificateInfoTlv record;
    // 65535 is the most a 2-byte length holds; 65536 bytes are refused and not stored.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, record.SetCertPKCS7(Bytes(65536, 1)));
    EXPECT_EQ(0, record.SetCertPKCS7(Bytes(65535, 1)));
    // Null data with a length of 3 is refused, as is type 0x10001, which does not fit in the
    // 2-byte type.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, record.setDataHelper(1, nullptr, 3));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, record.setDataHelper(0x10001, reinterpret_cast<const unsigned char*>("x"), 1));
    // Only the 65535-byte chain was stored.
    EXPECT_EQ(1u, record.GetAttributeCount());
}
