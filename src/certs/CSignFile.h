// Bash scripts and XML files that carry their own code signature: the file
// is its base (the signed bytes, holding text fields for the base size, the
// signing time and the object name) followed directly by the signature part
// (bash: the serialized code-sign TLV; XML: a comment holding its Base64).
// Serves both the signer (Open a template, set the fields, sign GetBinary,
// SetTlv, Write) and the verifier (Open, GetTlv, GetBinary, GetTimestamp,
// GetObjname). Failures are logged and returned. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CCodeSignTlv.h"
#include "ISignFileInterface.h"

class CSignFile : public ISignFileInterface {
public:
    enum SignFileType : uint32_t {
        SIGN_FILE_TYPE_UNKNOWN = 0,
        SIGN_FILE_TYPE_BASH = 2,
        SIGN_FILE_TYPE_XML = 3,
    };

    static const char m_szBashHeader_bash[];
    static const char m_szBashHeader_sh[];
    static const char m_szXmlHeader[];
    static const char m_szBashSizeVariable[];
    static const char m_szBashSizeVariableDefault[];
    static const char m_szQuarnTQBaseSizeVar[];
    static const char m_szQuarnTQBaseSizeVarDefault[];
    static const char m_szQuarnTQTimestampVar[];
    static const char m_szQuarnTQTimestampVarDefault[];
    static const char m_szQuarnTQObjnameVar[];
    static const char m_szQuarnTQObjnameVarDefault[];
    static const char m_szQuarnTQBase64SignatureVar[];
    static const char m_szXmlCommentPrefix[];
    static const char m_szXmlCommentPostfix[];

    CSignFile();
    ~CSignFile() override;

    CSignFile(const CSignFile&) = delete;
    CSignFile& operator=(const CSignFile&) = delete;

    // Reads the file, its base and its signature part. A base-size value of 0
    // makes the whole file the base; the field is rewritten as "0x%08x". On
    // failure the object holds no file. A file without a signature part
    // leaves the TLV as it was.
    uint32_t Open(const char* path) override;
    // The buffer and the base length; valid until the next Open,
    // ClearPrivateData or destruction. GLOBAL_ERROR_NOT_INITIALIZED before a
    // successful Open.
    uint32_t GetBinary(const unsigned char*& data, unsigned int& length) override;
    uint32_t GetTlv(CCodeSignTlv& tlv) override;
    uint32_t SetTlv(const CCodeSignTlv& tlv) override;
    // Writes the base (with the fields as they stand) and a signature part
    // built from the TLV as the whole new content of `path`.
    uint32_t Write(const char* path) override;
    // Field operations change the buffer only. Reads take the value from the
    // base, so that only signed bytes are believed.
    uint32_t SetTimestamp(unsigned long long timestamp) override;
    uint32_t GetTimestamp(unsigned long long& timestamp) override;
    uint32_t SetObjname(const std::string& name) override;
    uint32_t GetObjname(std::string& name) override;

    // Releases the buffer and zeroes both lengths.
    void ClearPrivateData();

    // SIGN_FILE_TYPE_BASH, SIGN_FILE_TYPE_XML, or 0 with GLOBAL_ERROR_UNKNOWN.
    uint32_t getFileType(SignFileType& type) const;
    // Whether the file on disk begins with a bash or XML header; failures are
    // logged and answer false.
    static bool IsBashFile(const char* path);
    static bool IsXmlFile(const char* path);
    // The same tests on the loaded buffer; false without one (logged).
    bool isBashFile() const;
    bool isXmlFile() const;

    // ELF files cannot be signed this way.
    bool isElfFile() const;
    uint32_t getElfBinaryLength(unsigned int& length);
    uint32_t setTimestamp_ELF(unsigned long long timestamp);
    uint32_t getTimestamp_ELF(unsigned long long& timestamp);
    uint32_t setObjname_ELF(const std::string& name);
    uint32_t getObjname_ELF(std::string& name);

    // "0x%08x" and "0x%08x%08x" (high word, then low word).
    static void convertNumberToString(unsigned int value, std::string& text);
    static void convertNumberToString(unsigned long long value, std::string& text);
    // Hexadecimal with an optional "0x"; the whole text has to be consumed,
    // else GLOBAL_ERROR_UNKNOWN (logged).
    static uint32_t convertStringToNumber(const std::string& text, unsigned int& value);
    static uint32_t convertStringToNumber(const std::string& text, unsigned long long& value);

    // Offset just past the first occurrence of `marker` in the searched
    // bytes; GLOBAL_ERROR_BAD_HANDLE when there is none.
    uint32_t getStringValueOffset(const char* marker, unsigned int& offset) const;
    // The `width` bytes after the marker, cut at the first space.
    uint32_t getStringValue(const char* marker, unsigned int width, std::string& value) const;
    // Overwrites the field with `value` padded with spaces to `width`;
    // GLOBAL_ERROR_UNKNOWN (buffer unchanged) for a longer value.
    uint32_t setStringValue(const char* marker, const std::string& value, unsigned int width);

    uint32_t getBinaryLength(unsigned int& length) const;
    uint32_t setBinaryLength(unsigned int length);
    uint32_t getXmlBinaryLength(unsigned int& length) const;
    uint32_t setXmlBinaryLength(unsigned int length);
    uint32_t getBashBinaryLength(unsigned int& length) const;
    uint32_t setBashBinaryLength(unsigned int length);

    // The signature part built from the TLV.
    uint32_t getSignatureBuffer(std::vector<unsigned char>& part) const;
    // Takes a signature part apart into the TLV.
    uint32_t setSignatureBuffer(std::vector<unsigned char> part);
    // XML signature part (the comment with the Base64 text) to TLV bytes, in place.
    static uint32_t setSignatureBufferXml(std::vector<unsigned char>& part);

private:
    bool startsWith(const char* header) const;
    // Bytes in which fields are looked for: the base once it is known, else
    // the whole file.
    unsigned int searchLength() const;
    uint32_t getNumber(const char* marker, unsigned int width, unsigned int& value) const;

    std::unique_ptr<unsigned char[]> m_fileBuffer;
    unsigned int m_fileLength = 0;
    unsigned int m_baseLength = 0;
    CCodeSignTlv m_tlv;
};
