#include "CDataCrypt.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <openssl/crypto.h>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {

// Handed-out buffers: a 32-bit data length, then the data; callers get the
// address of the data.
const size_t kLengthWord = sizeof(uint32_t);

// Example: length 10 mallocs 14 bytes, stores 10 in the first four and returns the address of the
// fifth; a length of 0 still gives a usable pointer.
unsigned char* allocCryptMem(unsigned int length)
{
    unsigned char* block = static_cast<unsigned char*>(std::malloc(kLengthWord + length));
    if (block == nullptr)
        return nullptr;
    uint32_t word = length;
    std::memcpy(block, &word, kLengthWord);
    return block + kLengthWord;
}

// Rewrites the stored length, so a later wiping CryptMemFree covers exactly this many bytes.
void setCryptMemLength(unsigned char* data, unsigned int length)
{
    uint32_t word = length;
    std::memcpy(data - kLengthWord, &word, kLengthWord);
}

// Byte length of a text with its terminator; false when it does not fit.
template <typename Char>
bool textBytes(size_t characters, unsigned int& bytes)
{
    // Keeps (characters + 1) * sizeof(Char) within unsigned int. Example: "abc" gives 4 bytes as
    // char; with a 4-byte wchar_t, L"abc" gives 16.
    if (characters >= UINT_MAX / sizeof(Char))
        return false;
    bytes = static_cast<unsigned int>((characters + 1) * sizeof(Char));
    return true;
}

// DecryptDataAlloc with the plaintext handed out as a text of that width.
template <typename Char>
long decryptTextAlloc(IDataCrypt& crypt, const unsigned char* data, unsigned int length, Char*& out,
                      unsigned int& outLength)
{
    // outLength is in bytes, not characters, and the buffer is released through CryptMemFree like
    // any Alloc result.
    unsigned char* plain = nullptr;
    long rc = crypt.DecryptDataAlloc(data, length, plain, outLength);
    if (rc == 0)
        out = reinterpret_cast<Char*>(plain);
    return rc;
}

}  // namespace

// Failure is reported through result, not by throwing; an object with a nonzero result has no
// manager and is fit only for DestroyDataCrypt.
CDataCrypt::CDataCrypt(long& result) : m_obfuscationMgr(CSingletonObfuscationMgr::acquireInstance())
{
    result = 0;
    if (!m_obfuscationMgr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::acquireInstance returned NULL");
        result = static_cast<long>(OBFUSCATIONMGR_ERROR_NULL_POINTER);
    }
}

CDataCrypt::~CDataCrypt() {}

// out stays null on failure; a returned object is released with DestroyDataCrypt, not delete.
long CDataCrypt::CreateDataCrypt(IDataCrypt*& out)
{
    out = nullptr;
    long result = 0;
    CDataCrypt* crypt = new CDataCrypt(result);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt::CDataCrypt", static_cast<unsigned int>(result));
        crypt->DestroyDataCrypt();
        return result;
    }
    out = crypt;
    return 0;
}

// Deletes the object itself, so it must come from new, as in CreateDataCrypt, and is unusable
// afterward.
long CDataCrypt::DestroyDataCrypt()
{
    delete this;
    return 0;
}

long CDataCrypt::EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                  unsigned int& outLength)
{
    out = nullptr;
    outLength = 0;
    if (data == nullptr || length == 0)
        return static_cast<long>(DATACRYPT_ERROR_BAD_PARAMETER);

    ObfuscatedData* record = nullptr;
    unsigned long rc = m_obfuscationMgr->SymmetricEncrypt(data, length, record);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SymmetricEncrypt", rc);
        CSingletonObfuscationMgr::FreeObfuscatedData(record);
        return static_cast<long>(rc);
    }

    unsigned int size = 0;
    // Sizing pass with no buffer: the manager is expected to answer INSUFFICIENT_BUFFER with size
    // set, so a plain 0 here counts as an error.
    rc = CSingletonObfuscationMgr::SerializeObfuscatedData(record, size, nullptr);
    unsigned char* blob = nullptr;
    if (rc != OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        if (rc == 0)
            rc = OBFUSCATIONMGR_ERROR_UNEXPECTED;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SerializeObfuscatedData", rc);
    } else if ((blob = allocCryptMem(size)) == nullptr) {
        rc = DATACRYPT_ERROR_MEMALLOC_FAILED;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "malloc", rc);
    } else {
        rc = CSingletonObfuscationMgr::SerializeObfuscatedData(record, size, blob);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SerializeObfuscatedData", rc);
    }
    // Once encryption succeeded the record is freed on every path; a failed blob is freed unwiped,
    // as it holds serialised ciphertext only.
    CSingletonObfuscationMgr::FreeObfuscatedData(record);

    if (rc != 0) {
        CryptMemFree(blob, false);
        return static_cast<long>(rc);
    }
    out = blob;
    outLength = size;
    return 0;
}

long CDataCrypt::EncryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int& outLength)
{
    if (data == nullptr || length == 0)
        return static_cast<long>(DATACRYPT_ERROR_BAD_PARAMETER);
    // A null out counts as zero capacity, so a call with null learns the size: e.g. outLength 100
    // for a 120-byte blob returns INSUFFICIENT_BUFFER with outLength 120 and out untouched.
    unsigned int capacity = out != nullptr ? outLength : 0;

    unsigned char* blob = nullptr;
    unsigned int size = 0;
    // Each call encrypts anew, so a sizing call followed by the real call encrypts twice.
    long rc = EncryptDataAlloc(data, length, blob, size);
    if (rc != 0) {
        outLength = 0;
        return rc;
    }
    if (size <= capacity)
        std::memcpy(out, blob, size);
    else
        rc = static_cast<long>(DATACRYPT_ERROR_INSUFFICIENT_BUFFER);
    outLength = size;
    long freed = CryptMemFree(blob, false);
    if (freed != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CryptMemFree", static_cast<unsigned int>(freed));
    return rc;
}

long CDataCrypt::EncryptString(const char* text, unsigned char* out, unsigned int& outLength)
{
    unsigned int bytes = 0;
    // The terminator is encrypted too, so an empty string still gives one byte and passes the
    // length check.
    if (text == nullptr || !textBytes<char>(std::strlen(text), bytes))
        return static_cast<long>(DATACRYPT_ERROR_BAD_PARAMETER);
    return EncryptData(reinterpret_cast<const unsigned char*>(text), bytes, out, outLength);
}

long CDataCrypt::EncryptString(const wchar_t* text, unsigned char* out, unsigned int& outLength)
{
    unsigned int bytes = 0;
    if (text == nullptr || !textBytes<wchar_t>(std::wcslen(text), bytes))
        return static_cast<long>(DATACRYPT_ERROR_BAD_PARAMETER);
    return EncryptData(reinterpret_cast<const unsigned char*>(text), bytes, out, outLength);
}

long CDataCrypt::EncryptStringAlloc(const char* text, unsigned char*& out, unsigned int& outLength)
{
    unsigned int bytes = 0;
    if (text == nullptr || !textBytes<char>(std::strlen(text), bytes))
        return static_cast<long>(DATACRYPT_ERROR_BAD_PARAMETER);
    return EncryptDataAlloc(reinterpret_cast<const unsigned char*>(text), bytes, out, outLength);
}

long CDataCrypt::EncryptStringAlloc(const wchar_t* text, unsigned char*& out, unsigned int& outLength)
{
    unsigned int bytes = 0;
    if (text == nullptr || !textBytes<wchar_t>(std::wcslen(text), bytes))
        return static_cast<long>(DATACRYPT_ERROR_BAD_PARAMETER);
    return EncryptDataAlloc(reinterpret_cast<const unsigned char*>(text), bytes, out, outLength);
}

long CDataCrypt::DecryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int& outLength)
{
    if (data == nullptr || length == 0)
        return static_cast<long>(DATACRYPT_ERROR_BAD_PARAMETER);

    // A blob that does not deserialise fails below as a null record.
    ObfuscatedData* record = nullptr;
    CSingletonObfuscationMgr::DeserializeToObfuscatedData(data, length, record);
    // Saved before the call changes outLength, so a failure wipes the whole buffer the caller
    // gave.
    unsigned int capacity = outLength;
    unsigned long rc = m_obfuscationMgr->SymmetricDecrypt(record, out, outLength);
    CSingletonObfuscationMgr::FreeObfuscatedData(record);

    // DecryptDataAlloc reads outLength in this case as the needed size.
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER)
        return static_cast<long>(DATACRYPT_ERROR_INSUFFICIENT_BUFFER);
    if (rc != 0) {
        // A failed padding check leaves deciphered bytes behind.
        if (out != nullptr)
            OPENSSL_cleanse(out, capacity);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SymmetricDecrypt", rc);
    }
    return static_cast<long>(rc);
}

long CDataCrypt::DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                  unsigned int& outLength)
{
    unsigned int needed = 0;
    // First pass with no buffer, expected to fail with INSUFFICIENT_BUFFER and the needed size; a
    // success here is treated as unexpected.
    long rc = DecryptData(data, length, nullptr, needed);
    if (rc != static_cast<long>(DATACRYPT_ERROR_INSUFFICIENT_BUFFER)) {
        if (rc == 0)
            rc = static_cast<long>(DATACRYPT_ERROR_UNEXPECTED);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt::DecryptData", static_cast<unsigned int>(rc));
        return rc;
    }

    // The length word starts as needed, so a failed second pass wipes the whole buffer.
    unsigned char* plain = allocCryptMem(needed);
    if (plain == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "malloc", DATACRYPT_ERROR_MEMALLOC_FAILED);
        return static_cast<long>(DATACRYPT_ERROR_MEMALLOC_FAILED);
    }
    unsigned int plainLength = needed;
    // The blob is deserialised and decrypted a second time, now into the buffer.
    rc = DecryptData(data, length, plain, plainLength);
    if (rc != 0) {
        CryptMemFree(plain, true);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt::DecryptData", static_cast<unsigned int>(rc));
        return rc;
    }
    // plainLength may differ from needed; the length word follows the real length.
    setCryptMemLength(plain, plainLength);
    out = plain;
    outLength = plainLength;
    return 0;
}

long CDataCrypt::DecryptString(const unsigned char* data, unsigned int length, char* out, unsigned int& outLength)
{
    // outLength is in bytes; the result is terminated only if the plaintext carried its
    // terminator, as EncryptString's does.
    return DecryptData(data, length, reinterpret_cast<unsigned char*>(out), outLength);
}

long CDataCrypt::DecryptString(const unsigned char* data, unsigned int length, wchar_t* out,
                               unsigned int& outLength)
{
    return DecryptData(data, length, reinterpret_cast<unsigned char*>(out), outLength);
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* data, unsigned int length, char*& out,
                                    unsigned int& outLength)
{
    return decryptTextAlloc(*this, data, length, out, outLength);
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* data, unsigned int length, wchar_t*& out,
                                    unsigned int& outLength)
{
    return decryptTextAlloc(*this, data, length, out, outLength);
}

long CDataCrypt::CryptMemFree(void* buffer, bool wipe)
{
    if (buffer == nullptr)
        return 0;
    // buffer must be an address from allocCryptMem, that is from one of the Alloc calls; the
    // length word before it bounds the wipe. Always returns 0.
    unsigned char* block = static_cast<unsigned char*>(buffer) - kLengthWord;
    if (wipe) {
        uint32_t length = 0;
        std::memcpy(&length, block, kLengthWord);
        OPENSSL_cleanse(buffer, length);
    }
    std::free(block);
    return 0;
}
