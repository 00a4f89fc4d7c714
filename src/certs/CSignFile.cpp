/*
 * Reads a bash script or an XML file into memory, edits fixed-width text fields inside it, and
 * splits it into a base part and an appended code-signing TLV part. Open reads the whole file and
 * takes the base size from the BASH_BASE_SIZE= or QUARN_TQ_BASE_SIZE= field, where 0 means the
 * whole file. It writes that size back into the field and parses the bytes past the base as the
 * signature: raw TLV for bash, base64 text inside an XML comment for XML. Write emits the base
 * bytes, with any field edits, followed by the TLV encoded the same way. Field accesses search
 * only the base part and pad values with spaces to the field width.
 */
#include "CSignFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "CAppLog.h"
#include "CBinaryFile.h"
#include "ReturnCodes.h"
#include "lBase64.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

namespace {

// Widths in characters: a 32-bit size as "0x" plus 8 hex digits takes 10, and a 64-bit timestamp
// as "0x" plus 16 digits takes 18.
const unsigned int kBaseSizeWidth = 10;
const unsigned int kTimestampWidth = 18;
const unsigned int kObjnameWidth = 256;
// Line length handed to the base64 encoder for the XML signature comment.
const int kBase64LineLength = 76;

// Position of `needle` in the first `length` bytes of `data`, or `length`.
unsigned int find(const unsigned char* data, unsigned int length, const char* needle)
{
    const size_t needleLength = std::strlen(needle);
    const unsigned char* end = data + length;
    // std::search returns end when the needle is absent, which gives length; an empty needle
    // matches at 0.
    const unsigned char* at = std::search(data, end, needle, needle + needleLength);
    return static_cast<unsigned int>(at - data);
}

bool isBlank(unsigned char c)
{
    // The same set is accepted around the XML signature comment and is also what setStringValue
    // pads with (space).
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

bool onlyBlanks(const unsigned char* begin, const unsigned char* end)
{
    return std::all_of(begin, end, isBlank);
}

// Reads up to `count` bytes from the start of the file; -1 when it cannot be opened.
long readHead(const char* path, unsigned char* buffer, size_t count)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return -1;
    }
    // A short read and a read error both just give a smaller count; callers treat fewer bytes than
    // requested as unreadable.
    const size_t got = std::fread(buffer, 1, count, file);
    std::fclose(file);
    return static_cast<long>(got);
}

}  // namespace

const char CSignFile::m_szBashHeader_bash[] = "#!/bin/bash";
const char CSignFile::m_szBashHeader_sh[] = "#!/bin/sh";
const char CSignFile::m_szXmlHeader[] = "<?xml version=";
const char CSignFile::m_szBashSizeVariable[] = "BASH_BASE_SIZE=";
const char CSignFile::m_szBashSizeVariableDefault[] = "0x00000000";
const char CSignFile::m_szQuarnTQBaseSizeVar[] = "QUARN_TQ_BASE_SIZE=";
const char CSignFile::m_szQuarnTQBaseSizeVarDefault[] = "0x00000000";
const char CSignFile::m_szQuarnTQTimestampVar[] = "QUARN_TQ_TIMESTAMP=";
const char CSignFile::m_szQuarnTQTimestampVarDefault[] = "0x0000000000000000";
const char CSignFile::m_szQuarnTQObjnameVar[] = "QUARN_TQ_OBJNAME=";
const char CSignFile::m_szQuarnTQObjnameVarDefault[] =
    "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
    "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
    "12345678901234567890123456789012345678901234567890123456";
static_assert(sizeof(CSignFile::m_szQuarnTQObjnameVarDefault) == 257, "object name default is 256 digits");
const char CSignFile::m_szQuarnTQBase64SignatureVar[] = "QUARN_TQ_BASE64_SIGNATURE=";
const char CSignFile::m_szXmlCommentPrefix[] = "<!--";
const char CSignFile::m_szXmlCommentPostfix[] = "-->";

CSignFile::CSignFile() = default;

CSignFile::~CSignFile()
{
    ClearPrivateData();
}

void CSignFile::ClearPrivateData()
{
    m_fileBuffer.reset();
    m_fileLength = 0;
    m_baseLength = 0;
}

uint32_t CSignFile::Open(const char* path)
{
    // Earlier state is cleared first, so a failed Open leaves the object uninitialised rather than
    // holding the previous file.
    ClearPrivateData();
    if (path == nullptr) {
        LOG_E("Invalid parameter, pszFilePath set to NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    // On success, the returned buffer is held by m_fileBuffer from here on.
    const unsigned long readRc = CBinaryFile::Read(path, buffer, size);
    if (readRc != 0) {
        LOG_E("CBinaryFile::Read file %s", path);
        return static_cast<uint32_t>(readRc);
    }
    m_fileBuffer.reset(buffer);
    m_fileLength = size;

    uint32_t rc = 0;
    unsigned int baseLength = 0;
    // m_baseLength is still 0 here, so the field search covers the whole file.
    if ((rc = getBinaryLength(baseLength)) != 0) {
        LOG_RC_E("CSignFile::getBinaryLength", rc);
    } else {
        // A zero field marks a file without a signature, and the base becomes the whole file. For
        // example, a 5000-byte script holding 0x00000000 gets base 5000, written back as
        // "0x00001388".
        m_baseLength = baseLength == 0 ? m_fileLength : baseLength;
        // The field has to lie within the first m_baseLength bytes, because from now on searches
        // cover only that range.
        if ((rc = setBinaryLength(m_baseLength)) != 0) {
            LOG_RC_E("CSignFile::setBinaryLength", rc);
        } else if (m_baseLength > m_fileLength) {
            LOG_E("Invalid Binary Length.  Binary length: [%d], File buffer length: [%d]",
                  static_cast<int>(m_baseLength), static_cast<int>(m_fileLength));
            rc = GLOBAL_ERROR_UNKNOWN;
        } else if (m_baseLength < m_fileLength) {
            // Everything past the base is the signature part. A file exactly as long as its base
            // has none, and m_tlv is then left untouched.
            std::vector<unsigned char> part(m_fileBuffer.get() + m_baseLength, m_fileBuffer.get() + m_fileLength);
            if ((rc = setSignatureBuffer(std::move(part))) != 0) {
                LOG_RC_E("CSignFile::setSignatureBuffer", rc);
            }
        }
    }
    if (rc != 0) {
        // Any failure drops the buffer and both lengths, so GetBinary and Write afterwards report
        // not initialised.
        ClearPrivateData();
    }
    return rc;
}

uint32_t CSignFile::GetBinary(const unsigned char*& data, unsigned int& length)
{
    if (m_baseLength == 0) {
        LOG_E("Binary length was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    // The pointer refers into m_fileBuffer and is valid until the next Open or destruction; length
    // excludes the signature part.
    data = m_fileBuffer.get();
    length = m_baseLength;
    return 0;
}

uint32_t CSignFile::GetTlv(CCodeSignTlv& tlv)
{
    // Copies the stored TLV into the caller's object; SetTlv copies in the other direction.
    const uint32_t rc = tlv.SetCodeSignTlv(m_tlv);
    if (rc != 0) {
        LOG_RC_E("CCodeSignTlv::SetCodeSignTlv", rc);
    }
    return rc;
}

uint32_t CSignFile::SetTlv(const CCodeSignTlv& tlv)
{
    const uint32_t rc = m_tlv.SetCodeSignTlv(tlv);
    if (rc != 0) {
        LOG_RC_E("CCodeSignTlv::SetCodeSignTlv", rc);
    }
    return rc;
}

uint32_t CSignFile::Write(const char* path)
{
    // The type check comes first, and on an unopened object it also logs the missing buffer.
    if (!isBashFile() && !isXmlFile()) {
        LOG_E("Unable to find a signable file type for file %s", path ? path : "(null)");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (!m_fileBuffer || m_baseLength == 0) {
        LOG_E("CSignFile was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    if (path == nullptr) {
        LOG_E("Invalid parameter, pszFilePath set to NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> part;
    // The signature is encoded from m_tlv at write time, so a SetTlv before Write decides what is
    // written.
    uint32_t rc = getSignatureBuffer(part);
    if (rc != 0) {
        LOG_RC_E("CSignFile::getSignatureBuffer", rc);
        return rc;
    }
    // The base bytes include every field set since Open (size, timestamp, name). The old signature
    // bytes are dropped and replaced by the freshly encoded part.
    std::vector<unsigned char> content(m_fileBuffer.get(), m_fileBuffer.get() + m_baseLength);
    content.insert(content.end(), part.begin(), part.end());
    rc = static_cast<uint32_t>(
        CBinaryFile::Write(path, content.data(), static_cast<unsigned int>(content.size())));
    if (rc != 0) {
        LOG_RC_E("CBinaryFile::Write", rc);
    }
    return rc;
}

uint32_t CSignFile::SetTimestamp(unsigned long long timestamp)
{
    if (!isBashFile() && !isXmlFile()) {
        return GLOBAL_ERROR_UNKNOWN;
    }
    std::string text;
    // For example, 0x1234 becomes "0x0000000000001234", 18 characters that exactly fill
    // kTimestampWidth.
    convertNumberToString(timestamp, text);
    const uint32_t rc = setStringValue(m_szQuarnTQTimestampVar, text, kTimestampWidth);
    if (rc != 0) {
        LOG_RC_E("CSignFile::setStringValue", rc);
    }
    return rc;
}

uint32_t CSignFile::GetTimestamp(unsigned long long& timestamp)
{
    if (!isBashFile() && !isXmlFile()) {
        return GLOBAL_ERROR_UNKNOWN;
    }
    std::string text;
    uint32_t rc = getStringValue(m_szQuarnTQTimestampVar, kTimestampWidth, text);
    if (rc != 0) {
        LOG_RC_E("CSignFile::getStringValue", rc);
        return rc;
    }
    unsigned long long value = 0;
    if ((rc = convertStringToNumber(text, value)) != 0) {
        LOG_RC_E("CSignFile::convertStringToNumber", rc);
        return rc;
    }
    timestamp = value;
    return 0;
}

uint32_t CSignFile::SetObjname(const std::string& name)
{
    if (!isBashFile() && !isXmlFile()) {
        return GLOBAL_ERROR_UNKNOWN;
    }
    // Names longer than kObjnameWidth are refused by setStringValue; shorter ones are padded with
    // spaces.
    const uint32_t rc = setStringValue(m_szQuarnTQObjnameVar, name, kObjnameWidth);
    if (rc != 0) {
        LOG_RC_E("CSignFile::setStringValue", rc);
    }
    return rc;
}

uint32_t CSignFile::GetObjname(std::string& name)
{
    if (!isBashFile() && !isXmlFile()) {
        return GLOBAL_ERROR_UNKNOWN;
    }
    // A name containing a space comes back cut at that space, because getStringValue stops there.
    const uint32_t rc = getStringValue(m_szQuarnTQObjnameVar, kObjnameWidth, name);
    if (rc != 0) {
        LOG_RC_E("CSignFile::getStringValue", rc);
    }
    return rc;
}

uint32_t CSignFile::getFileType(SignFileType& type) const
{
    if (isBashFile()) {
        type = SIGN_FILE_TYPE_BASH;
        return 0;
    }
    if (isXmlFile()) {
        type = SIGN_FILE_TYPE_XML;
        return 0;
    }
    type = SIGN_FILE_TYPE_UNKNOWN;
    return GLOBAL_ERROR_UNKNOWN;
}

bool CSignFile::IsBashFile(const char* path)
{
    if (path == nullptr) {
        LOG_E("Invalid parameter, pszFilePath set to NULL");
        return false;
    }
    // Twelve bytes are required although "#!/bin/bash" has 11 and "#!/bin/sh" has 9, so a file
    // shorter than 12 bytes is refused even with a correct header.
    unsigned char head[12];
    const long got = readHead(path, head, sizeof(head));
    if (got < 0) {
        LOG_E("Unable to open file %s", path);
        return false;
    }
    if (got < static_cast<long>(sizeof(head))) {
        LOG_E("Unable to read from file %s", path);
        return false;
    }
    // Only the header's own length is compared, so anything may follow it.
    if (std::memcmp(head, m_szBashHeader_bash, std::strlen(m_szBashHeader_bash)) != 0 &&
        std::memcmp(head, m_szBashHeader_sh, std::strlen(m_szBashHeader_sh)) != 0) {
        LOG_E("Invalid #! in script %s", path);
        return false;
    }
    return true;
}

bool CSignFile::IsXmlFile(const char* path)
{
    if (path == nullptr) {
        LOG_E("Invalid parameter, pszFilePath set to NULL");
        return false;
    }
    // "<?xml version=" has 14 characters, but 15 bytes must be readable or the file is refused.
    unsigned char head[15];
    const long got = readHead(path, head, sizeof(head));
    if (got < 0) {
        LOG_E("fopen failed: File [%s]", path);
        return false;
    }
    if (got < static_cast<long>(sizeof(head))) {
        LOG_E("fread failed: File [%s]", path);
        return false;
    }
    return std::memcmp(head, m_szXmlHeader, std::strlen(m_szXmlHeader)) == 0;
}

bool CSignFile::startsWith(const char* header) const
{
    const size_t length = std::strlen(header);
    // The length check comes first, so a buffer shorter than the header is never read past its
    // end.
    return m_fileLength >= length && std::memcmp(m_fileBuffer.get(), header, length) == 0;
}

bool CSignFile::isBashFile() const
{
    if (!m_fileBuffer) {
        LOG_E("CSignFile not initialized");
        return false;
    }
    return startsWith(m_szBashHeader_bash) || startsWith(m_szBashHeader_sh);
}

bool CSignFile::isXmlFile() const
{
    if (!m_fileBuffer) {
        LOG_E("CSignFile not initialized");
        return false;
    }
    return startsWith(m_szXmlHeader);
}

bool CSignFile::isElfFile() const
{
    return false;
}

uint32_t CSignFile::getElfBinaryLength(unsigned int&)
{
    return GLOBAL_ERROR_UNKNOWN;
}

uint32_t CSignFile::setTimestamp_ELF(unsigned long long)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

uint32_t CSignFile::getTimestamp_ELF(unsigned long long&)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

uint32_t CSignFile::setObjname_ELF(const std::string&)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

uint32_t CSignFile::getObjname_ELF(std::string&)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

void CSignFile::convertNumberToString(unsigned int value, std::string& text)
{
    char buffer[16];
    // For example, 5000 gives "0x00001388". Every 32-bit value comes out as exactly 10 characters,
    // which is kBaseSizeWidth.
    std::snprintf(buffer, sizeof(buffer), "0x%08x", value);
    text = buffer;
}

void CSignFile::convertNumberToString(unsigned long long value, std::string& text)
{
    char buffer[24];
    // Two 8-digit halves make 16 hex digits; for example, 1<<32 gives "0x0000000100000000".
    std::snprintf(buffer, sizeof(buffer), "0x%08x%08x", static_cast<unsigned int>(value >> 32),
                  static_cast<unsigned int>(value & 0xFFFFFFFFu));
    text = buffer;
}

uint32_t CSignFile::convertStringToNumber(const std::string& text, unsigned long long& value)
{
    size_t at = 0;
    // The prefix is optional, so "1388" and "0x1388" parse to the same value.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        at = 2;
    }
    // At most 16 digits may follow the prefix, so the shifts below cannot overflow 64 bits. Empty
    // text and "0x" alone fail.
    bool ok = at < text.size() && text.size() - at <= 16;
    unsigned long long result = 0;
    for (; ok && at < text.size(); ++at) {
        const char c = text[at];
        unsigned int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned int>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned int>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned int>(c - 'A' + 10);
        } else {
            ok = false;
            break;
        }
        result = (result << 4) | digit;
    }
    if (!ok) {
        LOG_E("Unable to extract value from string");
        return GLOBAL_ERROR_UNKNOWN;
    }
    value = result;
    return 0;
}

uint32_t CSignFile::convertStringToNumber(const std::string& text, unsigned int& value)
{
    unsigned long long wide = 0;
    const uint32_t rc = convertStringToNumber(text, wide);
    if (rc != 0) {
        return rc;
    }
    // Reuses the 64-bit parse and refuses anything above 32 bits; for example, "0x100000000"
    // fails.
    if (wide > 0xFFFFFFFFull) {
        LOG_E("Unable to extract value from string");
        return GLOBAL_ERROR_UNKNOWN;
    }
    value = static_cast<unsigned int>(wide);
    return 0;
}

unsigned int CSignFile::searchLength() const
{
    // Before the base is known, the whole file is searched; afterwards only the base part, capped
    // at the file length. Fields inside the signature bytes are therefore never found.
    return m_baseLength != 0 ? std::min(m_baseLength, m_fileLength) : m_fileLength;
}

uint32_t CSignFile::getStringValueOffset(const char* marker, unsigned int& offset) const
{
    const unsigned int length = searchLength();
    // The first occurrence of the marker in the search range is the one used.
    const unsigned int at = find(m_fileBuffer.get(), length, marker);
    if (at == length) {
        LOG_E("Unable to find %s", marker);
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // The value starts right after the marker: a "BASH_BASE_SIZE=" at byte 100 (15 characters)
    // gives offset 115.
    offset = at + static_cast<unsigned int>(std::strlen(marker));
    return 0;
}

uint32_t CSignFile::getStringValue(const char* marker, unsigned int width, std::string& value) const
{
    if (!m_fileBuffer) {
        LOG_E("File buffer is not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    unsigned int offset = 0;
    const uint32_t rc = getStringValueOffset(marker, offset);
    if (rc != 0) {
        LOG_E("CSignFile::getStringValueOffset for %s", marker);
        return rc;
    }
    // The whole field, not just the value, must fit in the search range. The sum is widened so
    // that offset + width cannot wrap.
    if (static_cast<unsigned long long>(offset) + width > searchLength()) {
        LOG_E("CSignFile::getStringValue - Insufficient data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    const char* begin = reinterpret_cast<const char*>(m_fileBuffer.get()) + offset;
    // The value ends at the first space, which is the padding, or at the full width when the field
    // has no space.
    value.assign(begin, std::find(begin, begin + width, ' '));
    return 0;
}

uint32_t CSignFile::setStringValue(const char* marker, const std::string& value, unsigned int width)
{
    if (!m_fileBuffer) {
        LOG_E("File buffer is not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    unsigned int offset = 0;
    const uint32_t rc = getStringValueOffset(marker, offset);
    if (rc != 0) {
        LOG_E("CSignFile::getStringValueOffset for %s", marker);
        return rc;
    }
    // strlen stops at an embedded NUL, so only the text before it is measured and written.
    const size_t valueLength = std::strlen(value.c_str());
    if (static_cast<unsigned long long>(offset) + width > searchLength() || valueLength > width) {
        LOG_E("CSignFile::setStringValue - Insufficient or unexpected data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    unsigned char* field = m_fileBuffer.get() + offset;
    std::memcpy(field, value.c_str(), valueLength);
    // Edits are made in place and never change the file length, so the base size and signature
    // offsets stay valid. For example, "abc" in a 256-wide field leaves 253 spaces.
    std::memset(field + valueLength, ' ', width - valueLength);
    return 0;
}

uint32_t CSignFile::getNumber(const char* marker, unsigned int width, unsigned int& value) const
{
    std::string text;
    const uint32_t rc = getStringValue(marker, width, text);
    return rc != 0 ? rc : convertStringToNumber(text, value);
}

uint32_t CSignFile::getBinaryLength(unsigned int& length) const
{
    // XML is tested before bash; the two headers cannot both match, so the order does not change
    // the result.
    if (isXmlFile()) {
        return getXmlBinaryLength(length);
    }
    if (isBashFile()) {
        return getBashBinaryLength(length);
    }
    return GLOBAL_ERROR_UNKNOWN;
}

uint32_t CSignFile::setBinaryLength(unsigned int length)
{
    if (isXmlFile()) {
        return setXmlBinaryLength(length);
    }
    if (isBashFile()) {
        return setBashBinaryLength(length);
    }
    return GLOBAL_ERROR_UNKNOWN;
}

uint32_t CSignFile::getXmlBinaryLength(unsigned int& length) const
{
    return getNumber(m_szQuarnTQBaseSizeVar, kBaseSizeWidth, length);
}

uint32_t CSignFile::setXmlBinaryLength(unsigned int length)
{
    std::string text;
    convertNumberToString(length, text);
    return setStringValue(m_szQuarnTQBaseSizeVar, text, kBaseSizeWidth);
}

uint32_t CSignFile::getBashBinaryLength(unsigned int& length) const
{
    return getNumber(m_szBashSizeVariable, kBaseSizeWidth, length);
}

uint32_t CSignFile::setBashBinaryLength(unsigned int length)
{
    std::string text;
    convertNumberToString(length, text);
    return setStringValue(m_szBashSizeVariable, text, kBaseSizeWidth);
}

uint32_t CSignFile::getSignatureBuffer(std::vector<unsigned char>& part) const
{
    SignFileType type = SIGN_FILE_TYPE_UNKNOWN;
    if (getFileType(type) != 0) {
        LOG_E("CSignFile::getFileType");
        return GLOBAL_ERROR_UNKNOWN;
    }
    unsigned int length = 0;
    // The first call passes null only to learn the size and is expected to answer
    // TLV_ERROR_INSUFFICIENT_BUFFER. The second call fills the buffer, and any other nonzero code
    // is returned.
    uint32_t rc = m_tlv.GetCodeSignTlv(nullptr, length);
    std::vector<unsigned char> bytes(length);
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        rc = m_tlv.GetCodeSignTlv(bytes.data(), length);
    }
    if (rc != 0) {
        LOG_RC_E("CCodeSignTlv::GetCodeSignTlv", rc);
        return rc;
    }
    // Bash files carry the raw TLV bytes directly after the base.
    if (type == SIGN_FILE_TYPE_BASH) {
        part = std::move(bytes);
        return 0;
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::ostringstream out;
    // Produces "<!--", the tag, base64 text wrapped at kBase64LineLength and "-->", the layout
    // setSignatureBufferXml accepts on Open.
    out << m_szXmlCommentPrefix << m_szQuarnTQBase64SignatureVar;
    lBase64::Encode(in, out, kBase64LineLength);
    out << m_szXmlCommentPostfix;
    const std::string text = out.str();
    part.assign(text.begin(), text.end());
    return 0;
}

uint32_t CSignFile::setSignatureBuffer(std::vector<unsigned char> part)
{
    SignFileType type = SIGN_FILE_TYPE_UNKNOWN;
    if (getFileType(type) != 0) {
        LOG_E("CSignFile::getFileType");
        return GLOBAL_ERROR_UNKNOWN;
    }
    uint32_t rc = 0;
    // For XML, the comment is first decoded in place into TLV bytes; bash bytes reach the TLV
    // parser unchanged.
    if (type == SIGN_FILE_TYPE_XML && (rc = setSignatureBufferXml(part)) != 0) {
        return rc;
    }
    rc = m_tlv.SetCodeSignTlv(part.data(), static_cast<unsigned int>(part.size()));
    if (rc != 0) {
        LOG_RC_E("CCodeSignTlv::SetCodeSignTlv", rc);
    }
    return rc;
}

uint32_t CSignFile::setSignatureBufferXml(std::vector<unsigned char>& part)
{
    const unsigned char* data = part.data();
    const unsigned int size = static_cast<unsigned int>(part.size());

    // The prefix, the tag and the postfix are searched in that order, each search starting where
    // the previous match ended.
    const unsigned int prefix = find(data, size, m_szXmlCommentPrefix);
    if (prefix == size) {
        LOG_E("Unable to find Xml Comment prefix (\"%s\") in signature", m_szXmlCommentPrefix);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const unsigned int afterPrefix = prefix + static_cast<unsigned int>(std::strlen(m_szXmlCommentPrefix));
    // find on the sub-range returns that range's length when nothing is found, and adding
    // afterPrefix maps this to size, so tag == size means the tag is missing.
    const unsigned int tag = afterPrefix + find(data + afterPrefix, size - afterPrefix, m_szQuarnTQBase64SignatureVar);
    if (tag == size) {
        LOG_E("Unable to find signature tag (\"%s\") in signature", m_szQuarnTQBase64SignatureVar);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const unsigned int text = tag + static_cast<unsigned int>(std::strlen(m_szQuarnTQBase64SignatureVar));
    const unsigned int postfix = text + find(data + text, size - text, m_szXmlCommentPostfix);
    if (postfix == size) {
        LOG_E("Unable to find Xml Comment postfix (\"%s\") in signature", m_szXmlCommentPostfix);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Bytes outside the comment are not covered by the signature; only line
    // breaks and blanks may stand there, so nothing unsigned can ride along.
    const unsigned int end = postfix + static_cast<unsigned int>(std::strlen(m_szXmlCommentPostfix));
    if (!onlyBlanks(data, data + prefix) || !onlyBlanks(data + end, data + size)) {
        LOG_E("Unexpected data around the signature comment");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::string base64(data + text, data + postfix);
    for (const char c : base64) {
        // Only BCTable characters, newline and '=' are allowed. NUL is tested separately because
        // strchr with '\0' finds the table's terminator.
        if (c != '\n' && c != '=' && (c == '\0' || std::strchr(lBase64::BCTable, c) == nullptr)) {
            LOG_E("Unexpected character in the signature text");
            return GLOBAL_ERROR_UNEXPECTED;
        }
    }
    std::istringstream in(base64);
    std::ostringstream out;
    // The decoded bytes replace the comment text in part, which the caller then hands to the TLV
    // parser.
    lBase64::Decode(in, out);
    const std::string bytes = out.str();
    part.assign(bytes.begin(), bytes.end());
    return 0;
}
