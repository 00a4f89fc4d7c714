// IDataCrypt on the process-wide obfuscation manager: blobs are serialised
// records under the manager's active session key (plaintext length + 44
// bytes). Texts are enciphered with their terminator (wide texts as 4-byte
// units). An object has no lock of its own; objects on different threads
// share the manager, whose lock serialises the cipher work.
#pragma once

#include "CInstanceSmartPtr.h"
#include "CSingletonObfuscationMgr.h"
#include "IDataCrypt.h"

class CDataCrypt : public IDataCrypt {
public:
    // Acquires the manager; OBFUSCATIONMGR_ERROR_NULL_POINTER when none exists.
    explicit CDataCrypt(long& result);
    ~CDataCrypt() override;

    CDataCrypt(const CDataCrypt&) = delete;
    CDataCrypt& operator=(const CDataCrypt&) = delete;

    // Factory for the IPC messages: a new object, or null and the code.
    // Release the object with DestroyDataCrypt.
    static long CreateDataCrypt(IDataCrypt*& out);

    // Copies the blob into out when it fits, else DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    // outLength is the blob's size either way (0 when enciphering failed).
    long EncryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                     unsigned int& outLength) override;
    // New blob and its size; outs stay null/0 on failure.
    long EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                          unsigned int& outLength) override;
    long EncryptString(const char* text, unsigned char* out, unsigned int& outLength) override;
    long EncryptString(const wchar_t* text, unsigned char* out, unsigned int& outLength) override;
    long EncryptStringAlloc(const char* text, unsigned char*& out, unsigned int& outLength) override;
    long EncryptStringAlloc(const wchar_t* text, unsigned char*& out, unsigned int& outLength) override;
    // Deciphers into out (capacity outLength): the plaintext length on success,
    // the size needed (data length + 16) with DATACRYPT_ERROR_INSUFFICIENT_BUFFER
    // when out is null or short. Other failures are the manager's codes; out is
    // then zeroed.
    long DecryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                     unsigned int& outLength) override;
    // New plaintext buffer and its length; release with CryptMemFree(p, true).
    long DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                          unsigned int& outLength) override;
    long DecryptString(const unsigned char* data, unsigned int length, char* out, unsigned int& outLength) override;
    long DecryptString(const unsigned char* data, unsigned int length, wchar_t* out,
                       unsigned int& outLength) override;
    long DecryptStringAlloc(const unsigned char* data, unsigned int length, char*& out,
                            unsigned int& outLength) override;
    long DecryptStringAlloc(const unsigned char* data, unsigned int length, wchar_t*& out,
                            unsigned int& outLength) override;
    // Releases an ...Alloc buffer (null allowed), zeroing its data first when
    // wipe is set. Always 0.
    long CryptMemFree(void* buffer, bool wipe) override;
    // Deletes this object.
    long DestroyDataCrypt() override;

private:
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_obfuscationMgr;
};
