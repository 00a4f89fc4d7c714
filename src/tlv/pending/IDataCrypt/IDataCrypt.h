// Stand-in declaration of the data-obfuscation interface of the runtime
// foundation, used only while src/common does not provide it yet (see
// src/tlv/CMakeLists.txt). Same names and slots; no implementation.
#pragma once

// Declares an abstract interface made only of pure virtual methods. It encrypts and decrypts raw
// bytes and narrow or wide strings, either into a caller's buffer or into a buffer passed back
// through a pointer reference. It also releases a buffer, with a wipe flag, and destroys the
// object. Each encrypt and decrypt call returns a long and passes a length back through the
// outLength reference.
class IDataCrypt {
public:
    // Virtual, so deleting an implementation through an IDataCrypt pointer runs the derived
    // destructor.
    virtual ~IDataCrypt() {}
    virtual long EncryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int& outLength) = 0;
    // The Alloc variants take the output pointer by reference, so the implementation can set it to
    // a buffer of its own.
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
