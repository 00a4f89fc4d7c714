// Protects byte strings and texts for the IPC link and for values held in
// memory. Enciphered blobs are serialised obfuscation records; buffers handed
// out by the ...Alloc operations are released only with CryptMemFree.
// Results are return codes (0 on success).
#pragma once

class IDataCrypt {
public:
    virtual ~IDataCrypt() {}
    virtual long EncryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int& outLength) = 0;
    virtual long EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                  unsigned int& outLength) = 0;
    virtual long EncryptString(const char* text, unsigned char* out, unsigned int& outLength) = 0;
    virtual long EncryptString(const wchar_t* text, unsigned char* out, unsigned int& outLength) = 0;
    virtual long EncryptStringAlloc(const char* text, unsigned char*& out, unsigned int& outLength) = 0;
    virtual long EncryptStringAlloc(const wchar_t* text, unsigned char*& out, unsigned int& outLength) = 0;
    virtual long DecryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int& outLength) = 0;
    virtual long DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                  unsigned int& outLength) = 0;
    virtual long DecryptString(const unsigned char* data, unsigned int length, char* out,
                               unsigned int& outLength) = 0;
    virtual long DecryptString(const unsigned char* data, unsigned int length, wchar_t* out,
                               unsigned int& outLength) = 0;
    virtual long DecryptStringAlloc(const unsigned char* data, unsigned int length, char*& out,
                                    unsigned int& outLength) = 0;
    virtual long DecryptStringAlloc(const unsigned char* data, unsigned int length, wchar_t*& out,
                                    unsigned int& outLength) = 0;
    virtual long CryptMemFree(void* buffer, bool wipe) = 0;
    virtual long DestroyDataCrypt() = 0;
};
