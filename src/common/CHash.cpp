/*
 * Shared part of the digest interface. It turns a finished binary digest into hex text, streams a
 * file or a string through the subclass's Update and then GetHash, and offers static one-shot
 * helpers. Each helper creates an object through createHash, feeds it once, reads the digest and
 * deletes the object. Only the OpenSSL-backed subclass can be created here. Each object finishes a
 * single digest, so Update calls must come before GetHash.
 */
#include "CHash.h"

#include <fstream>

#include "CAppLog.h"
#include "CBinHex.h"
#include "COpenSSLHash.h"
#include "ReturnCodes.h"

namespace {

// 64 bytes is the SHA-512 digest size, the largest of the five named algorithms, so the stack
// buffers in GetHash fit any of them.
const unsigned int kMaxDigestSize = 64;
// Files are fed to Update in 1024-byte reads: a 2500-byte file gives Update calls of 1024, 1024
// and 452 bytes.
const std::streamsize kFileChunk = 1024;

// Indexed by CommonHashAlgorithm, so the order must stay that of the enum: HASH_ALGORITHM_SHA256
// (2) selects "sha256".
const char* const kAlgorithmNames[] = {"sha1", "md5", "sha256", "sha384", "sha512"};

}  // namespace

CHash::CHash() : m_bInitialized(false), m_bFinished(false) {}

CHash::~CHash() {}

unsigned long CHash::GetHash(std::string& hex)
{
    unsigned char digest[kMaxDigestSize];
    // The subclass replaces this capacity of 64 with the real digest size, e.g. 20 for SHA-1.
    unsigned int length = sizeof(digest);
    unsigned long rc = GetHash(digest, length);
    if (rc != 0)
        return rc;

    // Two hex characters per byte plus one for a terminator; only 2 * length characters are
    // copied, so 20 digest bytes give a 40-character string.
    char text[2 * kMaxDigestSize + 1];
    unsigned int capacity = sizeof(text);
    rc = CBinHex::bin2hex(digest, length, text, capacity);
    if (rc != 0)
        return rc;
    hex.assign(text, 2 * length);
    m_bFinished = true;
    return 0;
}

unsigned long CHash::HashFile(const std::string& path, std::string& hex)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "std::ifstream::open", HASH_ERROR_IO, "%s", path.c_str());
        return HASH_ERROR_IO;
    }

    unsigned long rc = 0;
    char chunk[kFileChunk];
    for (;;) {
        file.read(chunk, kFileChunk);
        unsigned int got = static_cast<unsigned int>(file.gcount());
        // A short last read sets both eof and fail; only bad, or fail without eof, counts as an
        // I/O error, and the bytes of that short read are still hashed below.
        if (file.bad() || (file.fail() && !file.eof())) {
            rc = HASH_ERROR_IO;
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "std::ifstream::read", rc, "%s", path.c_str());
            break;
        }
        if (got != 0) {
            rc = Update(reinterpret_cast<unsigned char*>(chunk), got);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::Update", rc);
                break;
            }
        }
        // Checked after hashing so the last partial chunk is kept; an empty file makes one
        // zero-byte read and hashes no input.
        if (file.eof())
            break;
    }
    file.close();
    if (rc != 0)
        return rc;

    rc = GetHash(hex);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
    return rc;
}

unsigned long CHash::HashString(const std::string& text, std::string& hex)
{
    unsigned int length = static_cast<unsigned int>(text.size());
    unsigned long rc = Update(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), length);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::Update", rc);
        return rc;
    }
    rc = GetHash(hex);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
    return rc;
}

unsigned long CHash::createHash(HashProvider provider, const char* digestName, CHash*& hash)
{
    hash = nullptr;
    // Tested before the OpenSSL branch; any value other than 0 and 1 falls to
    // HASH_ERROR_BAD_PARAMETER.
    if (provider == HASH_PROVIDER_PLATFORM)
        return HASH_ERROR_NOT_IMPLEMENTED;
    if (provider != HASH_PROVIDER_OPENSSL)
        return HASH_ERROR_BAD_PARAMETER;

    long result = 0;
    COpenSSLHash* created = new COpenSSLHash(result, digestName);
    // The constructor reports through result; on failure the object is deleted and hash stays
    // null.
    if (result != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "COpenSSLHash::COpenSSLHash", static_cast<unsigned int>(result),
                       "provider = %d", static_cast<int>(provider));
        delete created;
        return static_cast<unsigned long>(result);
    }
    hash = created;
    return 0;
}

unsigned long CHash::GetHash(HashProvider provider, const char* digestName, unsigned char* data,
                             const unsigned int& length, unsigned char* buffer, unsigned int& bufferLength)
{
    CHash* hash = nullptr;
    unsigned long rc = createHash(provider, digestName, hash);
    if (rc != 0)
        return rc;

    rc = hash->Update(data, length);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::UpdateHash", rc);
    } else {
        rc = hash->GetHash(buffer, bufferLength);
        // HASH_ERROR_INSUFFICIENT_BUFFER answers a size query, with bufferLength holding the
        // needed size, so it is returned without logging.
        if (rc != 0 && rc != HASH_ERROR_INSUFFICIENT_BUFFER)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
    }
    delete hash;
    return rc;
}

unsigned long CHash::GetHash(HashProvider provider, CommonHashAlgorithm algorithm, unsigned char* data,
                             const unsigned int& length, unsigned char* buffer, unsigned int& bufferLength)
{
    // The cast makes a negative value large, so it is refused too and the table index stays within
    // 0 to 4.
    if (static_cast<unsigned int>(algorithm) > HASH_ALGORITHM_SHA512)
        return HASH_ERROR_BAD_PARAMETER;
    return GetHash(provider, kAlgorithmNames[algorithm], data, length, buffer, bufferLength);
}

unsigned long CHash::GetHash(HashProvider provider, const char* digestName, unsigned char* data,
                             const unsigned int& length, std::string& hex)
{
    CHash* hash = nullptr;
    unsigned long rc = createHash(provider, digestName, hash);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
        return rc;
    }

    rc = hash->Update(data, length);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::UpdateHash", rc);
    } else {
        rc = hash->GetHash(hex);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
    }
    delete hash;
    return rc;
}
