/*
 * Computes a message digest through OpenSSL's EVP interface behind the CHash interface. The
 * constructor looks up the digest by name and starts a context, Update feeds bytes into it, and
 * one successful binary GetHash finishes it. After that the context is finalised, so every later
 * call answers HASH_ERROR_NOT_INITIALIZED. Each failed constructor step stores its own code in
 * result and leaves the object unusable, while the destructor still frees whatever context was
 * created.
 */
#include "COpenSSLHash.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "COpensslUtility.h"
#include "ReturnCodes.h"

COpenSSLHash::COpenSSLHash(long& result, const char* digestName) : m_pContext(nullptr)
{
    if (digestName == nullptr) {
        result = static_cast<long>(HASH_ERROR_NULL_POINTER);
        return;
    }
    // Only libcrypto is initialised here, because hashing never needs libssl.
    COpensslUtility::InitOpenSSL(true);

    // The context is kept even when a later step fails; the destructor frees it.
    m_pContext = EVP_MD_CTX_new();
    if (m_pContext == nullptr) {
        result = static_cast<long>(HASH_ERROR_MEMALLOC_FAILED);
        return;
    }
    const EVP_MD* digest = EVP_get_digestbyname(digestName);
    if (digest == nullptr) {
        result = static_cast<long>(HASH_ERROR_GET_DIGEST);
        return;
    }
    if (EVP_DigestInit_ex(m_pContext, digest, nullptr) != 1) {
        result = static_cast<long>(HASH_ERROR_INIT);
        return;
    }
    m_bInitialized = true;
    result = 0;
}

COpenSSLHash::~COpenSSLHash()
{
    EVP_MD_CTX_free(m_pContext);
}

unsigned long COpenSSLHash::Update(unsigned char* data, const unsigned int& length)
{
    if (!m_bInitialized || m_bFinished)
        return HASH_ERROR_NOT_INITIALIZED;
    // A null pointer with length 0 is accepted and adds nothing to the digest.
    if (data == nullptr && length != 0)
        return HASH_ERROR_NULL_POINTER;
    if (EVP_DigestUpdate(m_pContext, data, length) != 1)
        return HASH_ERROR_UPDATE;
    return 0;
}

unsigned long COpenSSLHash::GetHash(unsigned char* buffer, unsigned int& length)
{
    if (!m_bInitialized || m_bFinished)
        return HASH_ERROR_NOT_INITIALIZED;
    // The size is checked before finishing, so a size query does not consume the context. For
    // "sha256", passing length 0 sets length to 32, returns INSUFFICIENT_BUFFER, and the object
    // can still be used.
    int size = EVP_MD_CTX_get_size(m_pContext);
    if (size <= 0)
        return HASH_ERROR_GET_HASH;
    if (length < static_cast<unsigned int>(size)) {
        length = static_cast<unsigned int>(size);
        return HASH_ERROR_INSUFFICIENT_BUFFER;
    }
    if (buffer == nullptr)
        return HASH_ERROR_NULL_POINTER;

    // The digest goes into a buffer of the largest possible size and is then copied out, so only
    // written bytes reach the caller.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(m_pContext, digest, &written) != 1)
        return HASH_ERROR_GET_HASH;
    std::memcpy(buffer, digest, written);
    length = written;
    // A finalised EVP context cannot take more data, so the object is closed for further Update
    // and GetHash calls.
    m_bFinished = true;
    return 0;
}

unsigned long COpenSSLHash::GetHash(std::string& hex)
{
    return CHash::GetHash(hex);
}
