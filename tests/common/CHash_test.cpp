/*
 * Tests digests through COpenSSLHash, which takes an OpenSSL digest name, and through the one-shot
 * CHash::GetHash helpers. Each object is fed by Update or a hash call and its digest is read once;
 * the expectations show that after one digest the object refuses further updates and reads.
 * Expected digests are uppercase hex. File tests write their inputs into a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "CHash.h"
#include "COpenSSLHash.h"
#include "ReturnCodes.h"
#include "support/TempFolder.h"

namespace {

std::string patternBytes(size_t n)
{
    // Bytes 0 to 250 repeat, so byte 251 is 0 again and the content is predictable at any length.
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(i % 251);
    return s;
}

// A temporary folder removed with its files at the end of the test.
class HashTempDir {
public:
    std::string write(const std::string& name, const std::string& bytes) const
    {
        // The folder's / operator gives the full path of a file inside it.
        std::string file = folder_ / name;
        TempFolder::write(file, bytes);
        return file;
    }
    const std::string& path() const { return folder_.path(); }

private:
    TempFolder folder_;
};

}  // namespace

TEST(COpenSSLHash, KnownDigestsOfText)
{
    const struct {
        const char* name;
        std::string text;
        std::string hex;
    } cases[] = {
        {"sha1", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"md5", "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"sha256", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"sha384", "abc",
         "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
        {"sha512", "abc",
         "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
         "454D4423643CE80E2A9AC94FA54CA49F"},
        {"sha256", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    };
    for (const auto& c : cases) {
        long result = -1;
        COpenSSLHash hash(result, c.name);
        ASSERT_EQ(0, result) << c.name;
        std::string hex;
        EXPECT_EQ(0u, hash.HashString(c.text, hex)) << c.name;
        // HashString writes the digest as uppercase hex.
        EXPECT_EQ(c.hex, hex) << c.name;
    }
}

TEST(COpenSSLHash, ConstructionFailures)
{
    long result = 0;
    COpenSSLHash unnamed(result, nullptr);
    // A null name fails at construction and reports the failure through result.
    EXPECT_EQ(static_cast<long>(HASH_ERROR_NULL_POINTER), result);

    COpenSSLHash unknown(result, "no-such-digest");
    // A name OpenSSL does not know fails construction, and the object then refuses both Update and
    // GetHash.
    EXPECT_EQ(static_cast<long>(HASH_ERROR_GET_DIGEST), result);
    unsigned char byte = 0;
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, unknown.Update(&byte, 1));
    unsigned char digest[64];
    unsigned int length = sizeof(digest);
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, unknown.GetHash(digest, length));
}

TEST(COpenSSLHash, SizeQueryThenOneDigestOnly)
{
    long result = -1;
    COpenSSLHash hash(result, "sha1");
    ASSERT_EQ(0, result);
    unsigned char abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(0u, hash.Update(abc, 3));

    unsigned char digest[20];
    unsigned int length = 16;
    // 16 bytes is too small for SHA-1, so GetHash fails and sets length to the 20 bytes needed,
    // ready for a second call.
    EXPECT_EQ(HASH_ERROR_INSUFFICIENT_BUFFER, hash.GetHash(digest, length));
    EXPECT_EQ(20u, length);
    // A null buffer is refused even when the length is large enough.
    EXPECT_EQ(HASH_ERROR_NULL_POINTER, hash.GetHash(nullptr, length));
    EXPECT_EQ(0u, hash.GetHash(digest, length));
    EXPECT_EQ(20u, length);
    EXPECT_EQ(0xA9, digest[0]);
    EXPECT_EQ(0x9D, digest[19]);

    // The digest can be taken only once; afterwards every read and every Update reports not
    // initialised.
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(digest, length));
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.Update(abc, 3));
    std::string hex;
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(hex));
}

TEST(CHash, HashesFilesInChunks)
{
    HashTempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        std::string hex;
    } cases[] = {
        {"sha1", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"sha256", patternBytes(1024), "2BCE1BA628720664BE4B9FDD77AAE0678E5F0F3F02FC6FF641EC879094F6A404"},
        {"sha256", patternBytes(2500), "A75C5B146F3AD9D2E6E54652E71EB6A1D206FFB1348BED2C2F43B51DDAAC0F88"},
        {"sha1", patternBytes(2500), "B256CA2E3DBBC7CFDACF94635E774D3481886EBB"},
        {"sha512", patternBytes(2500),
         "E33AF2DAC86ABB99BCB549F699E92D68A34802572B3B67ECA21719F22314F285BAE563EC6D854BBADA497C752F20DD3D"
         "F6ECD4000A42A96BB0BA13D6BAA9AA42"},
    };
    int i = 0;
    // Lengths 0, 1024 and 2500 cover an empty file and sizes that are and are not multiples of
    // 1024; each case gets its own file, f0 to f4.
    for (const auto& c : cases) {
        std::string file = dir.write("f" + std::to_string(i++), c.bytes);
        long result = -1;
        COpenSSLHash hash(result, c.name);
        ASSERT_EQ(0, result);
        std::string hex;
        EXPECT_EQ(0u, hash.HashFile(file, hex)) << file;
        EXPECT_EQ(c.hex, hex) << file;
    }

    long result = -1;
    COpenSSLHash hash(result, "sha256");
    std::string hex;
    // A missing file fails with the IO error.
    EXPECT_EQ(HASH_ERROR_IO, hash.HashFile(dir.path() + "/missing", hex));
    long again = -1;
    // A fresh object is used for the second failure.
    COpenSSLHash folder(again, "sha256");
    EXPECT_EQ(HASH_ERROR_IO, folder.HashFile(dir.path(), hex));  // opens, but cannot be read
}

TEST(CHash, OneShotHelpers)
{
    unsigned char abc[] = {'a', 'b', 'c'};
    unsigned char digest[64];
    unsigned int length = 0;
    // With length 0 the call fails and reports the 32 bytes SHA-256 needs; the retry with that
    // length succeeds.
    EXPECT_EQ(HASH_ERROR_INSUFFICIENT_BUFFER,
              CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, CHash::HASH_ALGORITHM_SHA256, abc, 3, digest, length));
    EXPECT_EQ(32u, length);
    EXPECT_EQ(0u, CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, CHash::HASH_ALGORITHM_SHA256, abc, 3, digest, length));
    EXPECT_EQ(0xBA, digest[0]);

    // The platform provider is not implemented, and a provider value of 2 or an algorithm value of
    // 5 is refused as a bad parameter.
    EXPECT_EQ(HASH_ERROR_NOT_IMPLEMENTED,
              CHash::GetHash(CHash::HASH_PROVIDER_PLATFORM, "sha1", abc, 3, digest, length));
    EXPECT_EQ(HASH_ERROR_BAD_PARAMETER,
              CHash::GetHash(static_cast<CHash::HashProvider>(2), "sha1", abc, 3, digest, length));
    EXPECT_EQ(HASH_ERROR_BAD_PARAMETER, CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL,
                                                       static_cast<CHash::CommonHashAlgorithm>(5), abc, 3, digest,
                                                       length));
    std::string hex;
    // The string overload takes an OpenSSL digest name and returns uppercase hex; an unknown name
    // fails with the same code as at construction.
    EXPECT_EQ(0u, CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "md5", abc, 3, hex));
    EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", hex);
    EXPECT_EQ(HASH_ERROR_GET_DIGEST, CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "bogus", abc, 3, hex));
}
