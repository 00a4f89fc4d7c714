/*
 * Builds and reads the TLV record that carries code-signing data: a marker item, the signer
 * certificate, intermediate certificates and one signature per known file type. Construction and
 * Clear always add the marker first, and IsValid later requires it to match in full. File names
 * are reduced to their base name and looked up case-insensitively in a fixed table to pick the
 * item type of a signature. Every item goes through addItem and getItem, which refuse values
 * longer than 16 bits can describe.
 */
#include "CCodeSignTlv.h"

#include <strings.h>

#include <cstring>

#include "ReturnCodes.h"

const char CCodeSignTlv::ms_Cookie[44] = "com.quarn.velmora.codesign.tlv.marker.v0001";
// The array holds the marker plus its terminator; only the 43 characters, never the NUL, are
// written into the record.
static_assert(sizeof(CCodeSignTlv::ms_Cookie) == CCodeSignTlv::ms_CookieLength + 1, "marker is 43 characters");

// Several base names share one type, e.g. the three agent names all store their signature under
// the agent type.
const CCodeSignTlv::FileSignTuple CCodeSignTlv::ms_FileSignTuple[CCodeSignTlv::ms_FileSignTupleCount] = {
    {TLV_TYPE_FILE_AGENT, "vpnagentd"},
    {TLV_TYPE_FILE_AGENT, "vpnagent"},
    {TLV_TYPE_FILE_AGENT, "vpnagentd.sh"},
    {TLV_TYPE_FILE_CLI, "vpn"},
    {TLV_TYPE_FILE_DOWNLOADER, "vpndownloader"},
    {TLV_TYPE_FILE_DOWNLOADER, "vpndownloader.sh"},
    {TLV_TYPE_FILE_API_LIB, "libvpnapi.so"},
    {TLV_TYPE_FILE_COMMON_LIB, "libvpncommon.so"},
    {TLV_TYPE_FILE_COMMON_LIB, "libvpncommoncrypt.so"},
    {TLV_TYPE_FILE_AGENT_UTIL_LIB, "libvpnagentutilities.so"},
    {TLV_TYPE_FILE_IPSEC_LIB, "libvpnipsec.so"},
    {TLV_TYPE_FILE_UNINSTALL, "vpn_uninstall.sh"},
    {TLV_TYPE_FILE_UNINSTALL_ALL, "velmora_uninstall.sh"},
    {TLV_TYPE_FILE_MANIFEST_TOOL, "manifesttool"},
    {TLV_TYPE_FILE_SSL_LIB, "libvpnssl.so"},
    {TLV_TYPE_FILE_UPDATE_ARCHIVE, "vpn-update.tar.gz"},
};

CCodeSignTlv::CCodeSignTlv()
{
    AddCookie();
}

CCodeSignTlv::~CCodeSignTlv() = default;

uint32_t CCodeSignTlv::AddCookie()
{
    return addItem(TLV_TYPE_COOKIE, reinterpret_cast<const unsigned char*>(ms_Cookie), ms_CookieLength);
}

uint32_t CCodeSignTlv::Clear()
{
    // The base Clear drops the marker too, so it is added back to keep the record valid.
    CTLV::Clear();
    return AddCookie();
}

uint32_t CCodeSignTlv::IsValid() const
{
    // One byte larger than the marker, so length returns the stored item's size for comparison.
    unsigned char buffer[ms_CookieLength + 1] = {0};
    unsigned int length = sizeof(buffer);
    const uint32_t rc = getItem(TLV_TYPE_COOKIE, buffer, length);
    if (rc != 0) {
        return rc;
    }
    // Every signer writes all 43 characters; a shorter item is refused even
    // when it matches the marker's beginning.
    if (length < ms_CookieLength || std::memcmp(ms_Cookie, buffer, length) != 0) {
        return TLV_ERROR_UNEXPECTED;
    }
    return 0;
}

uint32_t CCodeSignTlv::GetCodeSignTlv(unsigned char* buffer, unsigned int& length) const
{
    return static_cast<uint32_t>(GetTLV(buffer, length));
}

uint32_t CCodeSignTlv::SetCodeSignTlv(const unsigned char* data, unsigned int length)
{
    // The old items, including the constructor's marker, are dropped first, so IsValid then passes
    // only if the parsed data carries its own marker.
    CTLV::Clear();
    return static_cast<uint32_t>(SetTLV(data, length));
}

uint32_t CCodeSignTlv::SetCodeSignTlv(const CCodeSignTlv& other)
{
    return static_cast<uint32_t>(SetTLV(static_cast<const CTLV&>(other)));
}

uint32_t CCodeSignTlv::GetCert(unsigned char* buffer, unsigned int& length) const
{
    return getItem(TLV_TYPE_CERT, buffer, length);
}

uint32_t CCodeSignTlv::SetCert(const unsigned char* data, unsigned int length)
{
    return addItem(TLV_TYPE_CERT, data, length);
}

uint32_t CCodeSignTlv::GetImCert(unsigned char* buffer, unsigned int& length) const
{
    return getItem(TLV_TYPE_IM_CERT, buffer, length);
}

uint32_t CCodeSignTlv::AddImCert(const unsigned char* data, unsigned int length)
{
    return addItem(TLV_TYPE_IM_CERT, data, length);
}

// The file name is not consulted; the item is looked up by type alone.
uint32_t CCodeSignTlv::GetSignature(const char*, unsigned char* buffer, unsigned int& length, TLV_TYPE type) const
{
    return getItem(type, buffer, length);
}

uint32_t CCodeSignTlv::SetSignature(const char* file, const unsigned char* data, unsigned int length, TLV_TYPE type)
{
    // With no type given it is derived from the file name; a file missing from the table adds
    // nothing and still returns 0.
    if (type == TLV_TYPE_NONE) {
        const uint32_t rc = GetTlvFileTypeFromFile(file, type);
        if (rc == TLV_ERROR_NO_ATTRIBUTE) {
            return 0;
        }
        if (rc != 0) {
            return rc;
        }
    }
    return addItem(type, data, length);
}

uint32_t CCodeSignTlv::GetTlvFileTypeFromFile(const char* file, TLV_TYPE& type)
{
    if (file == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    // Only '/' separates directories: "/opt/bin/vpn" reduces to "vpn" and maps to the CLI type,
    // and the match ignores case.
    const char* slash = std::strrchr(file, '/');
    const char* base = slash ? slash + 1 : file;
    for (const FileSignTuple& row : ms_FileSignTuple) {
        if (strcasecmp(row.fileName, base) == 0) {
            type = row.type;
            return 0;
        }
    }
    return TLV_ERROR_NO_ATTRIBUTE;
}

uint32_t CCodeSignTlv::GetDate(unsigned char*, unsigned int&) const
{
    return TLV_ERROR_NOT_IMPLEMENTED;
}

uint32_t CCodeSignTlv::SetDate(const unsigned char*, unsigned int)
{
    return TLV_ERROR_NOT_IMPLEMENTED;
}

uint32_t CCodeSignTlv::getItem(TLV_TYPE type, unsigned char* buffer, unsigned int& length) const
{
    return static_cast<uint32_t>(GetInfoByType(type, buffer, length, 0));
}

uint32_t CCodeSignTlv::addItem(TLV_TYPE type, const unsigned char* data, unsigned int length)
{
    // Cutting the length would store a damaged value and report success.
    if (length > 0xFFFFu) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    // The type is masked to 16 bits; the length already fits because of the check above.
    return static_cast<uint32_t>(AddAttribute(static_cast<unsigned short>(type & 0xFFFFu),
                                              static_cast<unsigned short>(length & 0xFFFFu), data));
}
