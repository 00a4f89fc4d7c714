// A file that carries its own code signature: the signed bytes (the base),
// the signing time and object name fields inside them, and the code-sign TLV
// that follows them. Every operation returns 0 or a return code.
#pragma once

#include <cstdint>
#include <string>

#include "CCodeSignTlv.h"

class ISignFileInterface {
public:
    virtual ~ISignFileInterface() = default;

    virtual uint32_t Open(const char* path) = 0;
    // The bytes the signature covers; owned by the object.
    virtual uint32_t GetBinary(const unsigned char*& data, unsigned int& length) = 0;
    virtual uint32_t GetTlv(CCodeSignTlv& tlv) = 0;
    virtual uint32_t SetTlv(const CCodeSignTlv& tlv) = 0;
    virtual uint32_t Write(const char* path) = 0;
    // Signing time in seconds since 1970-01-01 UTC.
    virtual uint32_t SetTimestamp(unsigned long long timestamp) = 0;
    virtual uint32_t GetTimestamp(unsigned long long& timestamp) = 0;
    // The file name the file was signed under.
    virtual uint32_t SetObjname(const std::string& name) = 0;
    virtual uint32_t GetObjname(std::string& name) = 0;
};
