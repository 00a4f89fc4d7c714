// The container of a code signature inside a signed file: a list of TLV
// items holding a fixed marker, the signer's certificate, intermediate
// certificates and one or more signatures. Signer and verifier share this
// format byte for byte. Not thread-safe: one thread at a time.
//
// Item reads take the buffer's room in `length` and give back the item's
// length; a null buffer with room 0 is the size query and answers
// TLV_ERROR_INSUFFICIENT_BUFFER for a present, non-empty item. A missing item
// answers TLV_ERROR_NO_ATTRIBUTE. Values are at most 65535 bytes: adding a
// longer one answers TLV_ERROR_MAX_VALUE_LEN_EXCEEDED and adds nothing.
#pragma once

#include <cstdint>

#include "CTLV.h"

class CCodeSignTlv : private CTLV {
public:
    enum TLV_TYPE : uint32_t {
        TLV_TYPE_NONE = 0,  // SetSignature: derive the type from the file name
        TLV_TYPE_COOKIE = 1,
        TLV_TYPE_CERT = 2,
        TLV_TYPE_IM_CERT = 3,
        TLV_TYPE_SIGNED_FILE = 6,  // signature of a signed bash or XML file
        TLV_TYPE_FILE_AGENT = 100,
        TLV_TYPE_FILE_CLI = 101,
        TLV_TYPE_FILE_DOWNLOADER = 102,
        TLV_TYPE_FILE_API_LIB = 103,
        TLV_TYPE_FILE_COMMON_LIB = 104,
        TLV_TYPE_FILE_AGENT_UTIL_LIB = 106,
        TLV_TYPE_FILE_IPSEC_LIB = 107,
        TLV_TYPE_FILE_UNINSTALL = 108,
        TLV_TYPE_FILE_UNINSTALL_ALL = 109,
        TLV_TYPE_FILE_MANIFEST_TOOL = 110,
        TLV_TYPE_FILE_SSL_LIB = 111,
        TLV_TYPE_FILE_UPDATE_ARCHIVE = 112,
    };

    struct FileSignTuple {
        TLV_TYPE type;
        const char* fileName;
    };

    // The marker text (43 characters, stored without its NUL).
    static const char ms_Cookie[44];
    static const unsigned int ms_CookieLength = 43;
    static const unsigned int ms_FileSignTupleCount = 16;
    static const FileSignTuple ms_FileSignTuple[ms_FileSignTupleCount];

    // An empty list holding the marker item.
    CCodeSignTlv();
    ~CCodeSignTlv() override;

    uint32_t AddCookie();
    // Removes every item, then appends the marker item.
    uint32_t Clear();
    // 0 when the first marker item holds the marker (43 characters, or 44
    // with a final NUL); TLV_ERROR_NO_ATTRIBUTE without one,
    // TLV_ERROR_INSUFFICIENT_BUFFER for a longer item, TLV_ERROR_UNEXPECTED
    // for any other content.
    uint32_t IsValid() const;

    // Serialises the list; TLV_ERROR_INSUFFICIENT_BUFFER with the size needed.
    uint32_t GetCodeSignTlv(unsigned char* buffer, unsigned int& length) const;
    // Replaces the items by those parsed from `data`; on failure the list is
    // left empty and the failure returned.
    uint32_t SetCodeSignTlv(const unsigned char* data, unsigned int length);
    uint32_t SetCodeSignTlv(const CCodeSignTlv& other);

    uint32_t GetCert(unsigned char* buffer, unsigned int& length) const;
    uint32_t SetCert(const unsigned char* data, unsigned int length);
    // First intermediate certificate / appends one more.
    uint32_t GetImCert(unsigned char* buffer, unsigned int& length) const;
    uint32_t AddImCert(const unsigned char* data, unsigned int length);

    // First item of `type`; the file name is not consulted.
    uint32_t GetSignature(const char* file, unsigned char* buffer, unsigned int& length, TLV_TYPE type) const;
    // Appends an item of `type`; type 0 takes the type from the file's base
    // name and adds nothing (returning 0) for a name in no row.
    uint32_t SetSignature(const char* file, const unsigned char* data, unsigned int length, TLV_TYPE type);
    // Type of the file's base name, ignoring ASCII case; TLV_ERROR_NO_ATTRIBUTE
    // (type unchanged) for no row, TLV_ERROR_BAD_PARAMETER for a null name.
    static uint32_t GetTlvFileTypeFromFile(const char* file, TLV_TYPE& type);

    // No date item exists: always TLV_ERROR_NOT_IMPLEMENTED.
    uint32_t GetDate(unsigned char* buffer, unsigned int& length) const;
    uint32_t SetDate(const unsigned char* data, unsigned int length);

private:
    uint32_t getItem(TLV_TYPE type, unsigned char* buffer, unsigned int& length) const;
    uint32_t addItem(TLV_TYPE type, const unsigned char* data, unsigned int length);
};
