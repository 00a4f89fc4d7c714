#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "CDataCrypt.h"
#include "CSingletonObfuscationMgr.h"
#include "ReturnCodes.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The process-wide manager with one session key, as after the key exchange.
class DataCrypt : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false));
        ASSERT_EQ(0u, mgr->GenerateSymmetricKey(keyRef));
        ASSERT_EQ(0, CDataCrypt::CreateDataCrypt(crypt));
        ASSERT_NE(nullptr, crypt);
    }
    void TearDown() override
    {
        if (crypt != nullptr)
            crypt->DestroyDataCrypt();
        CSingletonObfuscationMgr::releaseInstance(mgr);
    }

    Bytes encrypt(const std::string& plain)
    {
        unsigned char* blob = nullptr;
        unsigned int length = 0;
        EXPECT_EQ(0, crypt->EncryptDataAlloc(reinterpret_cast<const unsigned char*>(plain.data()),
                                             static_cast<unsigned int>(plain.size()), blob, length));
        Bytes out(blob, blob + length);
        crypt->CryptMemFree(blob, false);
        return out;
    }

    CSingletonObfuscationMgr* mgr = nullptr;
    unsigned int keyRef = 0;
    IDataCrypt* crypt = nullptr;
};

#if defined(__SANITIZE_ADDRESS__)
// Reads memory that was just released: AddressSanitizer keeps released blocks
// in quarantine unchanged, apart from its own bookkeeping at their start.
__attribute__((no_sanitize_address)) Bytes readReleased(const unsigned char* p, size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<const volatile unsigned char*>(p)[i];
    return out;
}
#endif

}  // namespace

TEST(CDataCryptNoManager, CreationFailsWithoutInstance)
{
    IDataCrypt* crypt = reinterpret_cast<IDataCrypt*>(0x1);
    EXPECT_EQ(static_cast<long>(OBFUSCATIONMGR_ERROR_NULL_POINTER), CDataCrypt::CreateDataCrypt(crypt));
    EXPECT_EQ(nullptr, crypt);
}

TEST(CDataCryptNoManager, NoSessionKeyNoEnciphering)
{
    CSingletonObfuscationMgr* mgr = nullptr;
    ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false));
    IDataCrypt* crypt = nullptr;
    ASSERT_EQ(0, CDataCrypt::CreateDataCrypt(crypt));
    unsigned char* blob = reinterpret_cast<unsigned char*>(0x1);
    unsigned int length = 7;
    EXPECT_EQ(static_cast<long>(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND), crypt->EncryptStringAlloc("x", blob, length));
    EXPECT_EQ(nullptr, blob);
    EXPECT_EQ(0u, length);
    crypt->DestroyDataCrypt();
    CSingletonObfuscationMgr::releaseInstance(mgr);
}

TEST_F(DataCrypt, BlobSizes)
{
    unsigned char* blob = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, crypt->EncryptStringAlloc("", blob, length));
    EXPECT_EQ(45u, length);
    char* text = nullptr;
    unsigned int textLength = 0;
    ASSERT_EQ(0, crypt->DecryptStringAlloc(blob, length, text, textLength));
    EXPECT_EQ(1u, textLength);
    EXPECT_EQ('\0', text[0]);
    crypt->CryptMemFree(text, true);
    crypt->CryptMemFree(blob, false);

    // A wide text of three characters is 16 bytes with its terminator.
    ASSERT_EQ(0, crypt->EncryptStringAlloc(L"abc", blob, length));
    EXPECT_EQ(60u, length);
    wchar_t* wide = nullptr;
    ASSERT_EQ(0, crypt->DecryptStringAlloc(blob, length, wide, textLength));
    EXPECT_EQ(16u, textLength);
    EXPECT_STREQ(L"abc", wide);
    crypt->CryptMemFree(wide, true);
    crypt->CryptMemFree(blob, false);
}

TEST_F(DataCrypt, BufferVariantsAnswerSizes)
{
    // Size query, too small, exact: the length is the blob's size each time.
    const std::string secret = "proxy-password";
    const unsigned int blobSize = static_cast<unsigned int>(secret.size()) + 1 + 44;
    unsigned int length = 0;
    EXPECT_EQ(static_cast<long>(DATACRYPT_ERROR_INSUFFICIENT_BUFFER), crypt->EncryptString(secret.c_str(), nullptr, length));
    EXPECT_EQ(blobSize, length);
    Bytes blob(blobSize);
    length = blobSize - 1;
    EXPECT_EQ(static_cast<long>(DATACRYPT_ERROR_INSUFFICIENT_BUFFER), crypt->EncryptString(secret.c_str(), blob.data(), length));
    EXPECT_EQ(blobSize, length);
    ASSERT_EQ(0, crypt->EncryptString(secret.c_str(), blob.data(), length));
    EXPECT_EQ(blobSize, length);

    // Deciphering wants data length + 16 bytes, not just the plaintext length.
    const unsigned int plainSize = static_cast<unsigned int>(secret.size()) + 1;  // 15: one block
    std::vector<char> plain(plainSize);
    length = plainSize;
    EXPECT_EQ(static_cast<long>(DATACRYPT_ERROR_INSUFFICIENT_BUFFER),
              crypt->DecryptString(blob.data(), blobSize, plain.data(), length));
    EXPECT_EQ(32u, length);
    plain.resize(length);
    ASSERT_EQ(0, crypt->DecryptString(blob.data(), blobSize, plain.data(), length));
    EXPECT_EQ(plainSize, length);
    EXPECT_STREQ(secret.c_str(), plain.data());

    // The proxy reads its credential back through a temporary object.
    IDataCrypt* reader = nullptr;
    ASSERT_EQ(0, CDataCrypt::CreateDataCrypt(reader));
    char* text = nullptr;
    ASSERT_EQ(0, reader->DecryptStringAlloc(blob.data(), blobSize, text, length));
    EXPECT_STREQ(secret.c_str(), text);
    reader->CryptMemFree(text, true);
    reader->DestroyDataCrypt();
}

TEST_F(DataCrypt, Refusals)
{
    unsigned char* out = nullptr;
    unsigned int length = 0;
    unsigned char byte = 1;
    const long bad = static_cast<long>(DATACRYPT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(bad, crypt->EncryptDataAlloc(nullptr, 1, out, length));
    EXPECT_EQ(bad, crypt->EncryptDataAlloc(&byte, 0, out, length));
    EXPECT_EQ(bad, crypt->EncryptData(nullptr, 1, &byte, length));
    EXPECT_EQ(bad, crypt->EncryptString(static_cast<const char*>(nullptr), &byte, length));
    EXPECT_EQ(bad, crypt->EncryptStringAlloc(static_cast<const wchar_t*>(nullptr), out, length));
    EXPECT_EQ(bad, crypt->DecryptData(nullptr, 45, &byte, length));
    EXPECT_EQ(bad, crypt->DecryptDataAlloc(&byte, 0, out, length));
    EXPECT_EQ(0, crypt->CryptMemFree(nullptr, true));

    Bytes blob = encrypt("value");
    // Too short to be a record: reaches the manager as no record at all.
    EXPECT_EQ(static_cast<long>(OBFUSCATIONMGR_ERROR_BAD_PARAMETER), crypt->DecryptDataAlloc(blob.data(), 27, out, length));

    // Under a key this side does not hold.
    Bytes foreign = blob;
    uint32_t otherRef = keyRef + 1;
    std::memcpy(foreign.data(), &otherRef, 4);
    EXPECT_EQ(static_cast<long>(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND),
              crypt->DecryptDataAlloc(foreign.data(), static_cast<unsigned int>(foreign.size()), out, length));

    // Damaged: a whole block of 'A' in place of the padding block.
    Bytes damaged = encrypt(std::string(16, 'A'));
    std::copy(damaged.begin() + 28, damaged.begin() + 44, damaged.begin() + 44);
    out = reinterpret_cast<unsigned char*>(0x1);
    EXPECT_EQ(static_cast<long>(OBFUSCATIONMGR_ERROR_OPENSSL_LIB),
              crypt->DecryptDataAlloc(damaged.data(), static_cast<unsigned int>(damaged.size()), out, length));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(0x1), out);
    // The caller's buffer keeps no deciphered bytes after a failure.
    Bytes buffer(64, 0xEE);
    length = 64;
    EXPECT_EQ(static_cast<long>(OBFUSCATIONMGR_ERROR_OPENSSL_LIB),
              crypt->DecryptData(damaged.data(), static_cast<unsigned int>(damaged.size()), buffer.data(), length));
    EXPECT_EQ(Bytes(64, 0), buffer);
}

TEST_F(DataCrypt, WipedReleaseZeroesThePlaintext)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs AddressSanitizer's quarantine to look at released memory";
#else
    const std::string secret = "correct horse battery staple";  // 28 bytes, 48 allocated
    Bytes blob = encrypt(secret);
    unsigned char* plain = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, crypt->DecryptDataAlloc(blob.data(), static_cast<unsigned int>(blob.size()), plain, length));
    ASSERT_EQ(secret.size(), length);
    ASSERT_EQ(0, std::memcmp(plain, secret.data(), length));

    EXPECT_EQ(0, crypt->CryptMemFree(plain, true));
    Bytes after = readReleased(plain, 48);
    // The allocator may reuse the first 8 bytes of a released block; skip
    // the 4 of them that lie in the data.
    EXPECT_EQ(Bytes(length - 4, 0), Bytes(after.begin() + 4, after.begin() + length));
    // Only the plaintext bytes are zeroed, not the rest of the allocation.
    EXPECT_NE(Bytes(48 - length, 0), Bytes(after.begin() + length, after.end()));
#endif
}
