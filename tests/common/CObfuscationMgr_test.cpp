#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "CObfuscationMgr.h"
#include "ReturnCodes.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Enciphers with one manager and returns the serialised record.
Bytes seal(CObfuscationMgr& mgr, const Bytes& plain)
{
    ObfuscatedData* record = nullptr;
    EXPECT_EQ(0u, mgr.SymmetricEncrypt(plain.data(), static_cast<unsigned int>(plain.size()), record));
    unsigned int length = 0;
    // A null output asks for the serialised size, which is the 28 header bytes plus the record's
    // capacity.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, CObfuscationMgr::SerializeObfuscatedData(record, length, nullptr));
    Bytes wire(length);
    EXPECT_EQ(0u, CObfuscationMgr::SerializeObfuscatedData(record, length, wire.data()));
    CObfuscationMgr::FreeObfuscatedData(record);
    return wire;
}

// Deserialises and deciphers a record; returns the code.
unsigned long unseal(CObfuscationMgr& mgr, const Bytes& wire, Bytes& plain)
{
    ObfuscatedData* record = nullptr;
    unsigned long rc = CObfuscationMgr::DeserializeToObfuscatedData(wire.data(), static_cast<unsigned int>(wire.size()),
                                                                   record);
    if (rc != 0)
        return rc;
    unsigned int length = 0;
    // A null output gets the size answer, which is data length + 16. Any other code, such as an
    // unknown key or a bad length, is returned as is and leaves plain untouched.
    rc = mgr.SymmetricDecrypt(record, nullptr, length);
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        plain.assign(length, 0);
        rc = mgr.SymmetricDecrypt(record, plain.data(), length);
        // On success the second call sets length to the true plaintext size, which is shorter than
        // the buffer; on failure plain is emptied.
        plain.resize(rc == 0 ? length : 0);
    }
    CObfuscationMgr::FreeObfuscatedData(record);
    return rc;
}

Bytes publicKeyOf(CObfuscationMgr& mgr)
{
    unsigned int length = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.GetPublicKey(nullptr, length));
    Bytes der(length);
    EXPECT_EQ(0u, mgr.GetPublicKey(der.data(), length));
    // Trims the vector in case the filled length is below the size answer.
    der.resize(length);
    return der;
}

// Two ends of the link after the key exchange: the agent side owns the key
// pair, the API side loaded its public key and made the session key.
class KeyExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        long result = -1;
        // The constructor without key bytes gives the agent its own pair, so it can later decipher
        // key blocks with its private key.
        agent.reset(new CObfuscationMgr(result, false));
        ASSERT_EQ(0, result);
        agentKey = publicKeyOf(*agent);

        // The API side starts with an own pair and then takes the agent's key.
        api.reset(new CObfuscationMgr(result, false));
        ASSERT_EQ(0, result);
        // Loading the agent's key replaces the API side's own pair, so GetEncrKeyData now
        // enciphers for the agent.
        ASSERT_EQ(0u, api->SetPublicKey(agentKey.data(), static_cast<unsigned int>(agentKey.size())));
        ASSERT_EQ(0u, api->GenerateSymmetricKey(keyRef));

        // First call with the buffer that held the agent's key: a size answer.
        Bytes block = agentKey;
        unsigned int length = static_cast<unsigned int>(block.size());
        ASSERT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
                  api->GetEncrKeyData(block.data(), length, CObfuscationMgr::NEWEST_KEY_REF));
        // 270 bytes is refused as well, because the block length must be exactly 256, one RSA
        // block of the 2048-bit key, and that is the length reported back.
        ASSERT_EQ(256u, length);
        keyBlock.assign(length, 0);
        ASSERT_EQ(0u, api->GetEncrKeyData(keyBlock.data(), length, CObfuscationMgr::NEWEST_KEY_REF));

        unsigned int added = 0;
        // The agent deciphers the block with its private key and stores the session key under the
        // reference carried inside it, so both ends share keyRef.
        ASSERT_EQ(0u, agent->AddEncrSymmetricKey(keyBlock.data(), length, added));
        ASSERT_EQ(keyRef, added);
    }

    std::unique_ptr<CObfuscationMgr> agent;
    std::unique_ptr<CObfuscationMgr> api;
    Bytes agentKey;
    Bytes keyBlock;
    // The session key's reference, the same on both managers once SetUp has run.
    unsigned int keyRef = 0;
};

}  // namespace

TEST_F(KeyExchange, RecordsTravelBothWays)
{
    const Bytes plain = bytesOf("user password \x01\x02");
    Bytes out;
    // api seals under its newest key, and the agent picks its key by the reference in the record
    // header.
    EXPECT_EQ(0u, unseal(*agent, seal(*api, plain), out));
    EXPECT_EQ(plain, out);
    // The reverse direction works because the added key is the only session key the agent holds,
    // so sealing uses it.
    EXPECT_EQ(0u, unseal(*api, seal(*agent, plain), out));
    EXPECT_EQ(plain, out);
    // The API side holds the agent's public key, not a pair of its own.
    EXPECT_EQ(agentKey, publicKeyOf(*api));
}

TEST_F(KeyExchange, WireFormatsMatchTheAgent)
{
    // DER PKCS#1 RSAPublicKey of a 2048-bit key with exponent 65537.
    ASSERT_EQ(270u, agentKey.size());
    EXPECT_EQ((Bytes{0x30, 0x82, 0x01, 0x0A, 0x02, 0x82, 0x01, 0x01, 0x00}), Bytes(agentKey.begin(), agentKey.begin() + 9));
    EXPECT_EQ((Bytes{0x02, 0x03, 0x01, 0x00, 0x01}), Bytes(agentKey.end() - 5, agentKey.end()));

    // The key block deciphers to the 36-byte key record.
    Bytes record(keyBlock.size());
    unsigned int length = static_cast<unsigned int>(record.size());
    // length serves as the input size 256 and as the output capacity, and on return it holds the
    // record length.
    ASSERT_EQ(0u, agent->PrivateDecrypt(keyBlock.data(), length, record.data(), length));
    ASSERT_EQ(36u, length);
    uint32_t ref = 0;
    // The record holds the 4-byte reference first, then 32 key bytes at offset 4, which are used
    // below as the AES-256 key.
    std::memcpy(&ref, record.data(), 4);
    EXPECT_EQ(keyRef, ref);

    // A record is the 28-byte header and AES-256-ECB ciphertext under that key.
    const Bytes plain = bytesOf("0123456789abcdefXYZ");
    Bytes wire = seal(*api, plain);
    // For example, 19 plaintext bytes give capacity 35 (plain + 16) and data length 32 (two padded
    // blocks), so the wire is 28 + 35 = 63 = 19 + 44 bytes.
    ASSERT_EQ(plain.size() + 44, wire.size());
    uint32_t header[3];
    // The header words are the key reference at offset 0, the capacity at 4 and the data length at
    // 8, followed by 16 zero bytes up to offset 28.
    std::memcpy(header, wire.data(), sizeof(header));
    EXPECT_EQ(keyRef, header[0]);
    EXPECT_EQ(plain.size() + 16, header[1]);
    EXPECT_EQ(32u, header[2]);
    EXPECT_EQ(Bytes(16, 0), Bytes(wire.begin() + 12, wire.begin() + 28));

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(64);
    int n = 0, m = 0;
    ASSERT_EQ(1, EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, record.data() + 4, nullptr));
    // Only the 32 data-length bytes at offset 28 are deciphered, and EVP's default padding removes
    // the PKCS#7 tail, leaving 19 bytes.
    ASSERT_EQ(1, EVP_DecryptUpdate(ctx, out.data(), &n, wire.data() + 28, 32));
    ASSERT_EQ(1, EVP_DecryptFinal_ex(ctx, out.data() + n, &m));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + m);
    EXPECT_EQ(plain, out);
}

// The key block is the 36-byte key record under RSA PKCS#1 v1.5 (block type
// 2), read here with the raw private-key operation of a key the test made.
TEST(CObfuscationMgr, KeyBlockIsPkcs1Type2UnderThePeersKey)
{
    EVP_PKEY* peer = EVP_RSA_gen(2048);
    ASSERT_NE(nullptr, peer);
    // With a null pointer, i2d_PublicKey returns the DER size; the second call writes the bytes
    // and advances p.
    Bytes der(static_cast<size_t>(i2d_PublicKey(peer, nullptr)));
    unsigned char* p = der.data();
    ASSERT_EQ(static_cast<int>(der.size()), i2d_PublicKey(peer, &p));

    long result = -1;
    // The constructor that takes DER bytes loads the test's key as the peer's public key.
    CObfuscationMgr api(result, der.data(), static_cast<unsigned int>(der.size()), false);
    ASSERT_EQ(0, result);
    unsigned int keyRef = 0;
    ASSERT_EQ(0u, api.GenerateSymmetricKey(keyRef));
    Bytes block(256);
    unsigned int length = 256;
    ASSERT_EQ(0u, api.GetEncrKeyData(block.data(), length, CObfuscationMgr::NEWEST_KEY_REF));

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(peer, nullptr);
    Bytes em(256);
    size_t emLength = em.size();
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    // Turning padding off exposes the raw 256-byte encoded message, so its type-2 layout can be
    // read.
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING));
    ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, em.data(), &emLength, block.data(), block.size()));
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);

    // 00 02, 217 non-zero filler bytes, 00, then the record.
    ASSERT_EQ(256u, emLength);
    EXPECT_EQ(0x00, em[0]);
    EXPECT_EQ(0x02, em[1]);
    // The search over bytes 2 to 218 ending at 219 shows the filler holds no zero; 2 + 217 + 1 +
    // 36 = 256.
    EXPECT_EQ(em.begin() + 219, std::find(em.begin() + 2, em.begin() + 219, 0x00));
    EXPECT_EQ(0x00, em[219]);
    uint32_t ref = 0;
    std::memcpy(&ref, em.data() + 220, 4);
    EXPECT_EQ(keyRef, ref);
}

TEST_F(KeyExchange, KeyBlocksAreCheckedWhenAdded)
{
    unsigned int ref = 0;
    // The same block again: duplicate, nothing added.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY,
              agent->AddEncrSymmetricKey(keyBlock.data(), static_cast<unsigned int>(keyBlock.size()), ref));
    // On a refusal, ref is set to NEWEST_KEY_REF rather than left as it was.
    EXPECT_EQ(CObfuscationMgr::NEWEST_KEY_REF, ref);
    // With the key removed, the crafted blocks below cannot be refused as duplicates.
    EXPECT_EQ(0u, agent->RemoveSymmetricKey(keyRef));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, agent->RemoveSymmetricKey(keyRef));

    // Blocks that decipher to less than a key record, or to the all-ones alias.
    const struct {
        Bytes plain;
        unsigned long rc;
    } cases[] = {
        {Bytes(35, 7), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {Bytes(36, 0xFF), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        Bytes block(256);
        unsigned int length = 256;
        // api holds the agent's public key, so PublicEncrypt can wrap any content into a block
        // that the agent deciphers.
        ASSERT_EQ(0u, api->PublicEncrypt(c.plain.data(), static_cast<unsigned int>(c.plain.size()), block.data(), length));
        EXPECT_EQ(c.rc, agent->AddEncrSymmetricKey(block.data(), length, ref));
        EXPECT_EQ(CObfuscationMgr::NEWEST_KEY_REF, ref);
    }

    Bytes garbage(256, 0x5A);
    // Bytes that do not form a valid block fail in the private decryption and are reported as
    // OPENSSL_LIB.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, agent->AddEncrSymmetricKey(garbage.data(), 256, ref));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, agent->AddEncrSymmetricKey(nullptr, 256, ref));
    // Built on a public key: no private key to decipher with.
    long result = -1;
    CObfuscationMgr publicOnly(result, agentKey.data(), static_cast<unsigned int>(agentKey.size()), false);
    ASSERT_EQ(0, result);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY,
              publicOnly.AddEncrSymmetricKey(keyBlock.data(), static_cast<unsigned int>(keyBlock.size()), ref));
    unsigned int length = 256;
    Bytes out(256);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY, publicOnly.PrivateDecrypt(keyBlock.data(), 256, out.data(), length));
}

TEST_F(KeyExchange, BufferSizeAnswers)
{
    Bytes in(10, 1), out(300);
    // Only exactly 256 is accepted, and shorter and longer lengths get the same answer.
    for (unsigned int given : {0u, 255u, 257u}) {
        unsigned int length = given;
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, api->PublicEncrypt(in.data(), 10, out.data(), length));
        EXPECT_EQ(256u, length);
    }
    unsigned int length = 256;
    // A null output is refused even when the length is right.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, api->PublicEncrypt(in.data(), 10, nullptr, length));
    EXPECT_EQ(256u, length);

    // Private decryption wants an output as long as the block; the length stays.
    length = 255;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
              agent->PrivateDecrypt(keyBlock.data(), 256, out.data(), length));
    // Unlike the other calls, this refusal gives no size answer, so length keeps 255.
    EXPECT_EQ(255u, length);

    length = 269;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, agent->GetPublicKey(out.data(), length));
    // 270 is the size of the agent's DER public key checked in WireFormatsMatchTheAgent.
    EXPECT_EQ(270u, length);
}

TEST(CObfuscationMgr, RecordSizes)
{
    long result = -1;
    CObfuscationMgr mgr(result, false);
    ASSERT_EQ(0, result);
    unsigned int ref = 0;
    ASSERT_EQ(0u, mgr.GenerateSymmetricKey(ref));
    // A generated reference never equals the NEWEST_KEY_REF alias.
    EXPECT_NE(CObfuscationMgr::NEWEST_KEY_REF, ref);

    const struct {
        unsigned int plain, capacity, dataLength;
    } cases[] = {{1, 17, 16}, {15, 31, 16}, {16, 32, 32}, {17, 33, 32}, {1024, 1040, 1040}};
    for (const auto& c : cases) {
        Bytes plain(c.plain, 0xA5);
        ObfuscatedData* record = nullptr;
        ASSERT_EQ(0u, mgr.SymmetricEncrypt(plain.data(), c.plain, record));
        EXPECT_EQ(ref, record->keyRef);
        EXPECT_EQ(c.capacity, record->dataCapacity);
        EXPECT_EQ(c.dataLength, record->dataLength);
        unsigned int length = 0;
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, CObfuscationMgr::SerializeObfuscatedData(record, length, nullptr));
        // The serialised size is 28 + capacity, which equals plain + 44.
        EXPECT_EQ(c.plain + 44, length);

        // Output smaller than data length + 16 is refused with that size.
        Bytes out(c.plain);
        unsigned int outLength = c.plain;
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.SymmetricDecrypt(record, out.data(), outLength));
        // For example, 16 plain bytes have data length 32, so 48 bytes are asked for.
        EXPECT_EQ(c.dataLength + 16, outLength);
        CObfuscationMgr::FreeObfuscatedData(record);
    }

    ObfuscatedData* record = nullptr;
    Bytes one(1);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.SymmetricEncrypt(one.data(), 0, record));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.SymmetricEncrypt(nullptr, 1, record));
    // The refused calls leave record null.
    EXPECT_EQ(nullptr, record);
}

TEST(CObfuscationMgr, SessionKeyLifecycle)
{
    long result = -1;
    CObfuscationMgr mgr(result, false);
    ASSERT_EQ(0, result);
    const Bytes plain = bytesOf("secret");
    ObfuscatedData* record = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SymmetricEncrypt(plain.data(), 6, record));
    unsigned int length = 256;
    Bytes block(256);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND,
              mgr.GetEncrKeyData(block.data(), length, CObfuscationMgr::NEWEST_KEY_REF));
    // With no session key yet, sealing, exporting and choosing the newest key all report that no
    // key is found.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SetActiveSymmetricKey(CObfuscationMgr::NEWEST_KEY_REF));

    unsigned int first = 0, second = 0;
    ASSERT_EQ(0u, mgr.GenerateSymmetricKey(first));
    Bytes underFirst = seal(mgr, plain);
    ASSERT_EQ(0u, mgr.GenerateSymmetricKey(second));
    ASSERT_NE(first, second);
    Bytes underSecond = seal(mgr, plain);

    uint32_t ref = 0;
    std::memcpy(&ref, underSecond.data(), 4);
    // Sealing uses the newest key, so the second record's header names second.
    EXPECT_EQ(second, ref);
    // Deciphering picks the key named in the record header, not the key used for sealing.
    Bytes out;
    EXPECT_EQ(0u, unseal(mgr, underFirst, out));  // older key still deciphers
    EXPECT_EQ(plain, out);

    // An explicit active key, then removing it falls back to the newest.
    ASSERT_EQ(0u, mgr.SetActiveSymmetricKey(first));
    std::memcpy(&ref, seal(mgr, plain).data(), 4);
    EXPECT_EQ(first, ref);
    ASSERT_EQ(0u, mgr.RemoveSymmetricKey(first));
    // Once a key is removed, records made under it can no longer be read.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, unseal(mgr, underFirst, out));
    // With the explicit choice gone, sealing returns to the newest key, second.
    std::memcpy(&ref, seal(mgr, plain).data(), 4);
    EXPECT_EQ(second, ref);

    // DeleteSymmetricKeys drops every session key, so both reading and sealing fail afterwards.
    EXPECT_EQ(0u, mgr.DeleteSymmetricKeys());
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, unseal(mgr, underSecond, out));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SymmetricEncrypt(plain.data(), 6, record));
}

TEST(CObfuscationMgr, ReceivedRecordsAreChecked)
{
    long result = -1;
    CObfuscationMgr mgr(result, false);
    ASSERT_EQ(0, result);
    unsigned int ref = 0;
    ASSERT_EQ(0u, mgr.GenerateSymmetricKey(ref));
    const Bytes plain = bytesOf("attribute value");
    Bytes wire = seal(mgr, plain);
    ObfuscatedData* record = nullptr;

    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, CObfuscationMgr::DeserializeToObfuscatedData(nullptr, 60, record));
    // 27 bytes cannot hold the 28-byte header, and one byte short of 28 + capacity is refused too.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, CObfuscationMgr::DeserializeToObfuscatedData(wire.data(), 27, record));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
              CObfuscationMgr::DeserializeToObfuscatedData(wire.data(), static_cast<unsigned int>(wire.size() - 1), record));
    EXPECT_EQ(nullptr, record);

    // A capacity near 2^32 must not wrap the size check.
    Bytes huge = wire;
    const uint32_t bigCapacity = 0xFFFFFFF0;
    std::memcpy(huge.data() + 4, &bigCapacity, 4);
    // Added in 32 bits, 28 + 0xFFFFFFF0 would wrap to 12, which is below the wire size; the
    // expected refusal shows the sum is checked without wrapping.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
              CObfuscationMgr::DeserializeToObfuscatedData(huge.data(), static_cast<unsigned int>(huge.size()), record));

    // Extra trailing bytes are ignored; the record is exactly 28 + capacity.
    Bytes longer = wire;
    longer.push_back(0);
    Bytes out;
    EXPECT_EQ(0u, unseal(mgr, longer, out));
    EXPECT_EQ(plain, out);

    // A data length beyond the capacity is refused before deciphering.
    Bytes overlong = wire;
    const uint32_t dataLength = 1000;
    std::memcpy(overlong.data() + 8, &dataLength, 4);
    // The plaintext attribute value has 15 bytes, so the capacity is 31, and 1000 exceeds it.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, unseal(mgr, overlong, out));

    // Damaged ciphertext fails in the padding check: a full block of 'A' put
    // where the padding block was deciphers to an invalid padding byte.
    Bytes block = seal(mgr, Bytes(16, 'A'));
    // ECB enciphers each block alone, so the copied first block deciphers to 16 'A' bytes, a
    // padding value above the block size of 16.
    std::copy(block.begin() + 28, block.begin() + 44, block.begin() + 44);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, unseal(mgr, block, out));
    // So does a data length that is no whole number of blocks.
    Bytes ragged = wire;
    const uint32_t partial = 15;
    std::memcpy(ragged.data() + 8, &partial, 4);
    // 15 is within the capacity of 31 but is not a multiple of 16, so the cipher refuses the final
    // block.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, unseal(mgr, ragged, out));

    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.SymmetricDecrypt(nullptr, out.data(), ref));
    unsigned int length = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, CObfuscationMgr::SerializeObfuscatedData(nullptr, length, out.data()));
    // Freeing a null record returns 0.
    EXPECT_EQ(0u, CObfuscationMgr::FreeObfuscatedData(nullptr));
}

TEST(CObfuscationMgr, FailedPublicKeyLeavesSessionKeysUsable)
{
    long result = -1;
    Bytes garbage(20, 0x30);
    CObfuscationMgr broken(result, garbage.data(), 20, false);
    EXPECT_EQ(static_cast<long>(OBFUSCATIONMGR_ERROR_OPENSSL_LIB), result);
    unsigned int ref = 0;
    // Session keys do not depend on the RSA key, so generating one still succeeds.
    ASSERT_EQ(0u, broken.GenerateSymmetricKey(ref));
    ObfuscatedData* record = nullptr;
    Bytes plain(4, 1);
    // No cipher context after a failed construction.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NOT_INITIALIZED, broken.SymmetricEncrypt(plain.data(), 4, record));

    CObfuscationMgr mgr(result, false);
    ASSERT_EQ(0u, mgr.GenerateSymmetricKey(ref));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, mgr.SetPublicKey(garbage.data(), 20));
    unsigned int length = 0;
    // After a refused key, the manager holds no RSA key at all: GetPublicKey no longer returns the
    // pair made at construction, and export fails too.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NOT_INITIALIZED, mgr.GetPublicKey(nullptr, length));
    length = 256;
    Bytes block(256);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NOT_INITIALIZED, mgr.GetEncrKeyData(block.data(), length, ref));
    Bytes out;
    // The session key made before the refused key still seals and unseals.
    EXPECT_EQ(0u, unseal(mgr, seal(mgr, plain), out));
    EXPECT_EQ(plain, out);
}
