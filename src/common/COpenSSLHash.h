// CHash over an OpenSSL digest ("sha1", "md5", "sha256", "sha384", "sha512", ...).
#pragma once

#include <string>

#include "CHash.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

class COpenSSLHash : public CHash {
public:
    // result: 0, HASH_ERROR_NULL_POINTER (no name), HASH_ERROR_MEMALLOC_FAILED,
    // HASH_ERROR_GET_DIGEST (unknown name) or HASH_ERROR_INIT. A failed object
    // answers HASH_ERROR_NOT_INITIALIZED to everything.
    COpenSSLHash(long& result, const char* digestName);
    ~COpenSSLHash() override;

    COpenSSLHash(const COpenSSLHash&) = delete;
    COpenSSLHash& operator=(const COpenSSLHash&) = delete;

    unsigned long Update(unsigned char* data, const unsigned int& length) override;
    unsigned long GetHash(unsigned char* buffer, unsigned int& length) override;
    unsigned long GetHash(std::string& hex) override;

private:
    EVP_MD_CTX* m_pContext;
};
