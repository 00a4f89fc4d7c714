// Message digest interface. One object yields one digest and is used by one
// thread at a time; results are HASH codes.
#pragma once

#include <string>

class CHash {
public:
    enum CommonHashAlgorithm {
        HASH_ALGORITHM_SHA1 = 0,
        HASH_ALGORITHM_MD5 = 1,
        HASH_ALGORITHM_SHA256 = 2,
        HASH_ALGORITHM_SHA384 = 3,
        HASH_ALGORITHM_SHA512 = 4,
    };
    enum HashProvider {
        HASH_PROVIDER_OPENSSL = 0,
        HASH_PROVIDER_PLATFORM = 1,  // not available here
    };

    CHash();
    virtual ~CHash();

    // Feeds bytes; HASH_ERROR_NOT_INITIALIZED once the digest is finished.
    virtual unsigned long Update(unsigned char* data, const unsigned int& length) = 0;
    // Finishes the digest into buffer; length in: capacity, out: digest size.
    // A too small capacity answers HASH_ERROR_INSUFFICIENT_BUFFER with the
    // size and leaves the digest open.
    virtual unsigned long GetHash(unsigned char* buffer, unsigned int& length) = 0;
    // Finishes the digest as upper-case hex text.
    virtual unsigned long GetHash(std::string& hex);

    // Upper-case hex digest of a file's bytes; HASH_ERROR_IO when it cannot be
    // opened or read.
    unsigned long HashFile(const std::string& path, std::string& hex);
    // Upper-case hex digest of the text's bytes (no terminator).
    unsigned long HashString(const std::string& text, std::string& hex);

    // One-shot digests by name or by algorithm. Provider 1 gives
    // HASH_ERROR_NOT_IMPLEMENTED, others than 0 and 1 HASH_ERROR_BAD_PARAMETER.
    // The buffer variants answer a size query with HASH_ERROR_INSUFFICIENT_BUFFER.
    static unsigned long GetHash(HashProvider provider, const char* digestName, unsigned char* data,
                                 const unsigned int& length, unsigned char* buffer, unsigned int& bufferLength);
    static unsigned long GetHash(HashProvider provider, CommonHashAlgorithm algorithm, unsigned char* data,
                                 const unsigned int& length, unsigned char* buffer, unsigned int& bufferLength);
    static unsigned long GetHash(HashProvider provider, const char* digestName, unsigned char* data,
                                 const unsigned int& length, std::string& hex);

protected:
    bool m_bInitialized;
    bool m_bFinished;

private:
    static unsigned long createHash(HashProvider provider, const char* digestName, CHash*& hash);
};
