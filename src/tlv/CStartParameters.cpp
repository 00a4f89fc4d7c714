/*
 * Builds and reads the start-parameters IPC message (IPC_MESSAGE_ID_STARTPARMS, type 1) as a
 * CIPCTLV list. Each public setter or getter is a one-line wrapper that picks an attribute number
 * and a private helper by value kind: C string, std::string, raw bytes, certificate record, basic
 * number or flag. Every helper passes its code through result(), so the end of the list reads as
 * 0. Temporary copies of text and record bytes are wiped with TlvMemory::Wipe before they are
 * released.
 */
#include "CStartParameters.h"

#include <cstring>
#include <vector>

#include "CAppLog.h"
#include "CCertificateInfoTlv.h"
#include "TlvMemory.h"

namespace {
const IPC_MESSAGE_ID kStartParametersId = IPC_MESSAGE_ID_STARTPARMS;
const IPC_MESSAGE_TYPE kStartParametersType = 1;

// The end of the list is not a failure of an accessor.
inline uint32_t result(long rc)
{
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : static_cast<uint32_t>(rc);
}

// __LINE__ here is this function's line, not the caller's; function names the public accessor for
// the log.
inline void logStartParametersFailure(const char* function, const char* callee, long rc)
{
    CAppLog::LogReturnCode(function, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, callee,
                           static_cast<unsigned int>(rc), nullptr, nullptr);
}

// Number of the component that started the connection, by its two-letter code.
uint32_t invokedByNumber(const std::string& code)
{
    // The number is the table index plus one, so the order of this table fixes the stored numbers:
    // "sa" at index 2 gives 3. The match is case-sensitive, and any text not of exactly two
    // characters gives 0.
    static const char* const kCodes[] = {"ie", "ff", "sa", "gc", "tc", "vg"};
    if (code.size() != 2) {
        return 0;
    }
    for (uint32_t i = 0; i < sizeof(kCodes) / sizeof(kCodes[0]); ++i) {
        if (code == kCodes[i]) {
            return i + 1;
        }
    }
    return 0;
}
}  // namespace

// CIPCTLV fills result. A non-zero value is only logged here and the object is still built, so
// callers check result themselves.
CStartParameters::CStartParameters(long& result, IIpcResponseCB* responseCB)
    : CIPCTLV(result, kStartParametersId, kStartParametersType, responseCB)
{
    if (result != 0) {
        logStartParametersFailure("CStartParameters", "CIPCTLV", result);
    }
}

CStartParameters::~CStartParameters() {}

uint32_t CStartParameters::setCString(unsigned short type, const char* text)
{
    if (text == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    // The stored length counts the terminating NUL, so "abc" is stored as 4 bytes. Refusing length
    // >= MAX_VALUE_LENGTH keeps length + 1 within MAX_VALUE_LENGTH.
    const size_t length = std::strlen(text);
    if (length >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return result(setValueAttribute(type, static_cast<unsigned int>(length + 1),
                                    reinterpret_cast<const unsigned char*>(text)));
}

uint32_t CStartParameters::setOptionalCString(unsigned short type, const char* text)
{
    if (text == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    // An empty text is skipped rather than stored as a lone NUL, so the attribute stays absent and
    // a later read reports it missing.
    return text[0] == '\0' ? 0 : setCString(type, text);
}

// Building from c_str() cuts the text at its first embedded NUL: "ab\0cd" is stored as "ab".
uint32_t CStartParameters::setTextToNul(unsigned short type, const std::string& text)
{
    // The copy may hold a proxy credential: wiped before release.
    std::string upToNul(text.c_str());
    const uint32_t rc = result(setStringAttribute(type, upToNul));
    // The wipe runs whether or not the store succeeded, and it touches only the local copy; the
    // caller's string is left as it was.
    TlvMemory::Wipe(&upToNul[0], upToNul.size());
    return rc;
}

uint32_t CStartParameters::setBytes(unsigned short type, unsigned short length, const unsigned char* data)
{
    // Only a null pointer with a non-zero length is refused. Length 0 with a null pointer is
    // passed on to setValueAttribute.
    if (length != 0 && data == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    return result(setValueAttribute(type, length, data));
}

uint32_t CStartParameters::setRecord(const char* function, unsigned short type, const CCertificateInfoTlv& info)
{
    std::vector<unsigned char> bytes;
    const long rc = info.Serialize(bytes);
    // CERTIFICATEINFO_ERROR_NO_DATA marks an empty record. It counts as success, and nothing is
    // stored.
    if (rc == CERTIFICATEINFO_ERROR_NO_DATA) {
        return 0;
    }
    if (rc != 0) {
        logStartParametersFailure(function, "CCertificateInfoTlv::Serialize", rc);
        return static_cast<uint32_t>(rc);
    }
    // The size error is preset, so an oversized record skips the store but still reaches the wipe
    // below.
    uint32_t added = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    if (bytes.size() <= MAX_VALUE_LENGTH) {
        added = result(setValueAttribute(type, static_cast<unsigned int>(bytes.size()), bytes.data()));
    }
    TlvMemory::Wipe(bytes.data(), bytes.size());
    return added;
}

uint32_t CStartParameters::getText(unsigned short type, std::string& text) const
{
    return result(getStringValue(type, text));
}

uint32_t CStartParameters::getCharBuffer(unsigned short type, char* buffer, unsigned int& length) const
{
    // capacity is kept because GetInfoByType overwrites length with the value's length.
    const unsigned int capacity = length;
    const long rc = GetInfoByType(type, reinterpret_cast<unsigned char*>(buffer), length, 0);
    // The last byte of the caller's buffer becomes NUL whatever the outcome, so even a failed read
    // leaves a terminated buffer. A stored "abc" (4 bytes with its NUL) read into a 4-byte buffer
    // already has NUL at index 3.
    if (buffer != nullptr && capacity != 0) {
        buffer[capacity - 1] = '\0';
    }
    return result(rc);
}

uint32_t CStartParameters::getFlag(unsigned short type, bool& value) const
{
    // On a missing attribute, value is set from number, which starts at 0, so it reads false. On
    // any other failure, value keeps what it held.
    unsigned short number = 0;
    const long rc = GetInfoByType(type, number, 0);
    if (rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) {
        value = number != 0;
    }
    return result(rc);
}

uint32_t CStartParameters::getBasicOrZero(unsigned short type, unsigned short& value) const
{
    // Only a missing attribute forces 0. The code is still returned, so GetVpnType and
    // GetAuthMethod test for it before they use the 0.
    const long rc = GetInfoByType(type, value, 0);
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        value = 0;
    }
    return result(rc);
}

uint32_t CStartParameters::getRecord(const char* function, unsigned short type, CCertificateInfoTlv& info) const
{
    std::vector<unsigned char> bytes;
    long rc = getVectorValue(type, bytes);
    // Every read failure is logged, including a missing attribute. TLV_ERROR_NO_MORE_DATA is
    // logged too, but returned as 0.
    if (rc != 0) {
        logStartParametersFailure(function, "CStartParameters::GetInfoByType", rc);
        return result(rc);
    }
    if (bytes.empty()) {
        return 0;  // an empty value: nothing to load
    }
    rc = info.Deserialize(bytes);
    if (rc != 0) {
        logStartParametersFailure(function, "CCertificateInfoTlv::Deserialize", rc);
    }
    // The raw record bytes are wiped whether or not Deserialize succeeded.
    TlvMemory::Wipe(bytes.data(), bytes.size());
    return result(rc);
}

// Required C-string fields: an empty text is still stored, as a single NUL.
uint32_t CStartParameters::SetSGURL(const char* url) { return setCString(ATTR_SG_URL, url); }
uint32_t CStartParameters::SetSGCookie(const char* cookie) { return setCString(ATTR_SG_COOKIE, cookie); }
uint32_t CStartParameters::SetGUIFilePath(const char* path) { return setCString(ATTR_GUI_FILE_PATH, path); }
uint32_t CStartParameters::SetGUICmdLine(const char* cmdLine) { return setCString(ATTR_GUI_CMD_LINE, cmdLine); }
uint32_t CStartParameters::SetGUIDesktop(const char* desktop) { return setCString(ATTR_GUI_DESKTOP, desktop); }
uint32_t CStartParameters::SetPrimarySGIPAddr(const char* address)
{
    return setCString(ATTR_PRIMARY_SG_IP_ADDR, address);
}
uint32_t CStartParameters::SetGUIEnv(const char* env) { return setCString(ATTR_GUI_ENV, env); }
uint32_t CStartParameters::SetSecondarySGIPAddr(const char* address)
{
    return setCString(ATTR_SECONDARY_SG_IP_ADDR, address);
}
// Optional configuration fields: an empty text leaves the attribute absent.
uint32_t CStartParameters::SetCfgProtocol(const char* protocol)
{
    return setOptionalCString(ATTR_CFG_PROTOCOL, protocol);
}
uint32_t CStartParameters::SetCfgModules(const char* modules) { return setOptionalCString(ATTR_CFG_MODULES, modules); }
uint32_t CStartParameters::SetCfgClientCertTp(const char* thumbprint)
{
    return setOptionalCString(ATTR_CFG_CLIENT_CERT_TP, thumbprint);
}
uint32_t CStartParameters::SetCfgServerCertTp(const char* thumbprint)
{
    return setOptionalCString(ATTR_CFG_SERVER_CERT_TP, thumbprint);
}

// The profile name and IKE identity are stored whole, without the NUL cut or the wipe that
// setTextToNul applies.
uint32_t CStartParameters::SetProfileName(const std::string& name)
{
    return result(setStringAttribute(ATTR_PROFILE_NAME, name));
}
uint32_t CStartParameters::SetIkeIdentity(const std::string& identity)
{
    return result(setStringAttribute(ATTR_IKE_IDENTITY, identity));
}
// Proxy texts, the gateway's friendly name and the logout URL go through setTextToNul, so the
// temporary copy is cut at the first NUL and wiped.
uint32_t CStartParameters::SetProxyString(const std::string& proxy) { return setTextToNul(ATTR_PROXY_STRING, proxy); }
uint32_t CStartParameters::SetProxyHost(const std::string& host) { return setTextToNul(ATTR_PROXY_HOST, host); }
uint32_t CStartParameters::SetProxyPort(const std::string& port) { return setTextToNul(ATTR_PROXY_PORT, port); }
uint32_t CStartParameters::SetProxyRealm(const std::string& realm) { return setTextToNul(ATTR_PROXY_REALM, realm); }
uint32_t CStartParameters::SetProxyMessage(const std::string& message)
{
    return setTextToNul(ATTR_PROXY_MESSAGE, message);
}
uint32_t CStartParameters::SetProxyUser(const std::string& user) { return setTextToNul(ATTR_PROXY_USER, user); }
uint32_t CStartParameters::SetProxyPswd(const std::string& password)
{
    return setTextToNul(ATTR_PROXY_PSWD, password);
}
uint32_t CStartParameters::SetProxyAuthority(const std::string& authority)
{
    return setTextToNul(ATTR_PROXY_AUTHORITY, authority);
}
uint32_t CStartParameters::SetSGFriendlyHostName(const std::string& name)
{
    return setTextToNul(ATTR_SG_FRIENDLY_HOST_NAME, name);
}
uint32_t CStartParameters::SetExternalSSOLogoutUrl(const std::string& url)
{
    return setTextToNul(ATTR_EXTERNAL_SSO_LOGOUT_URL, url);
}

uint32_t CStartParameters::SetInvokedByCode(const std::string& code)
{
    // Checking the size before storing keeps the two attributes together. If the text is refused
    // or its store fails, the number is never written.
    if (code.size() + 1 > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    const uint32_t rc = result(setStringAttribute(ATTR_INVOKED_BY_CODE, code));
    if (rc != 0) {
        return rc;
    }
    // The number comes from invokedByNumber: "gc" stores 4, while "GC" or "xyz" stores 0.
    return result(setNumberAttribute(ATTR_INVOKED_BY_CODE_NUMBER, invokedByNumber(code)));
}

// A flag is stored as a basic value of 1 or 0, and getFlag reads any non-zero value back as true.
uint32_t CStartParameters::SetWaitForGUI(bool wait) { return result(setBasicAttribute(ATTR_WAIT_FOR_GUI, wait ? 1 : 0)); }
uint32_t CStartParameters::SetVpnType(ConnectProtocolType type)
{
    // Enumerations are stored as 16-bit basic values.
    return result(setBasicAttribute(ATTR_VPN_TYPE, static_cast<unsigned short>(type)));
}
uint32_t CStartParameters::SetAuthMethod(USER_AUTH_METHOD method)
{
    return result(setBasicAttribute(ATTR_AUTH_METHOD, static_cast<unsigned short>(method)));
}
uint32_t CStartParameters::SetDetermineProxy(bool determine)
{
    return result(setBasicAttribute(ATTR_DETERMINE_PROXY, determine ? 1 : 0));
}
uint32_t CStartParameters::SetProxyType(const unsigned short& type)
{
    return result(setBasicAttribute(ATTR_PROXY_TYPE, type));
}
uint32_t CStartParameters::SetUsingSmartcard(bool usingSmartcard)
{
    return result(setBasicAttribute(ATTR_USING_SMARTCARD, usingSmartcard ? 1 : 0));
}
// The PID is stored as a 32-bit number attribute, unlike the 16-bit basic values above.
uint32_t CStartParameters::SetInitiatorPID(const int& pid)
{
    return result(setNumberAttribute(ATTR_INITIATOR_PID, static_cast<int32_t>(pid)));
}

// Enciphered proxy credentials are stored byte for byte; nothing here wipes or cuts them.
uint32_t CStartParameters::SetProxyEnUser(unsigned short length, const unsigned char* data)
{
    return setBytes(ATTR_PROXY_EN_USER, length, data);
}
uint32_t CStartParameters::SetProxyEnPswd(unsigned short length, const unsigned char* data)
{
    return setBytes(ATTR_PROXY_EN_PSWD, length, data);
}
uint32_t CStartParameters::SetProxyEnAuthority(unsigned short length, const unsigned char* data)
{
    return setBytes(ATTR_PROXY_EN_AUTHORITY, length, data);
}

// The function name passed on is the one that appears in the log when serialisation fails.
uint32_t CStartParameters::SetCertificateInfo(const CCertificateInfoTlv& info)
{
    return setRecord("SetCertificateInfo", ATTR_CERTIFICATE_INFO, info);
}
uint32_t CStartParameters::SetAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return setRecord("SetAggAuthCertificateInfo", ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}

// String getters return TLV_ERROR_NO_ATTRIBUTE for a value that was never set.
uint32_t CStartParameters::GetSGURL(std::string& url) const { return getText(ATTR_SG_URL, url); }
uint32_t CStartParameters::GetSGCookie(std::string& cookie) const { return getText(ATTR_SG_COOKIE, cookie); }
uint32_t CStartParameters::GetPrimarySGIPAddr(std::string& address) const
{
    return getText(ATTR_PRIMARY_SG_IP_ADDR, address);
}
uint32_t CStartParameters::GetSecondarySGIPAddr(std::string& address) const
{
    return getText(ATTR_SECONDARY_SG_IP_ADDR, address);
}
uint32_t CStartParameters::GetProfileName(std::string& name) const { return getText(ATTR_PROFILE_NAME, name); }
uint32_t CStartParameters::GetInvokedByCode(std::string& code) const { return getText(ATTR_INVOKED_BY_CODE, code); }
uint32_t CStartParameters::GetIkeIdentity(std::string& identity) const
{
    return getText(ATTR_IKE_IDENTITY, identity);
}
uint32_t CStartParameters::GetProxyString(std::string& proxy) const { return getText(ATTR_PROXY_STRING, proxy); }
uint32_t CStartParameters::GetProxyHost(std::string& host) const { return getText(ATTR_PROXY_HOST, host); }
uint32_t CStartParameters::GetProxyPort(std::string& port) const { return getText(ATTR_PROXY_PORT, port); }
uint32_t CStartParameters::GetProxyRealm(std::string& realm) const { return getText(ATTR_PROXY_REALM, realm); }
uint32_t CStartParameters::GetProxyMessage(std::string& message) const
{
    return getText(ATTR_PROXY_MESSAGE, message);
}
uint32_t CStartParameters::GetProxyUser(std::string& user) const { return getText(ATTR_PROXY_USER, user); }
uint32_t CStartParameters::GetProxyPswd(std::string& password) const { return getText(ATTR_PROXY_PSWD, password); }
uint32_t CStartParameters::GetProxyAuthority(std::string& authority) const
{
    return getText(ATTR_PROXY_AUTHORITY, authority);
}
uint32_t CStartParameters::GetSGFriendlyHostName(std::string& name) const
{
    return getText(ATTR_SG_FRIENDLY_HOST_NAME, name);
}
uint32_t CStartParameters::GetExternalSSOLogoutUrl(std::string& url) const
{
    return getText(ATTR_EXTERNAL_SSO_LOGOUT_URL, url);
}

// These pass the caller's buffer and capacity to getCharBuffer, which always terminates the
// buffer.
uint32_t CStartParameters::GetGUIFilePath(char* path, unsigned int& length) const
{
    return getCharBuffer(ATTR_GUI_FILE_PATH, path, length);
}
uint32_t CStartParameters::GetGUICmdLine(char* cmdLine, unsigned int& length) const
{
    return getCharBuffer(ATTR_GUI_CMD_LINE, cmdLine, length);
}
uint32_t CStartParameters::GetGUIDesktop(char* desktop, unsigned int& length) const
{
    return getCharBuffer(ATTR_GUI_DESKTOP, desktop, length);
}
// An optional field set with empty text was never stored, so reading it reports the attribute
// missing.
uint32_t CStartParameters::GetCfgProtocol(char* protocol, unsigned int& length) const
{
    return getCharBuffer(ATTR_CFG_PROTOCOL, protocol, length);
}
uint32_t CStartParameters::GetCfgModules(char* modules, unsigned int& length) const
{
    return getCharBuffer(ATTR_CFG_MODULES, modules, length);
}
uint32_t CStartParameters::GetCfgClientCertTp(char* thumbprint, unsigned int& length) const
{
    return getCharBuffer(ATTR_CFG_CLIENT_CERT_TP, thumbprint, length);
}
uint32_t CStartParameters::GetCfgServerCertTp(char* thumbprint, unsigned int& length) const
{
    return getCharBuffer(ATTR_CFG_SERVER_CERT_TP, thumbprint, length);
}
uint32_t CStartParameters::GetGUIEnv(char* env, unsigned int& length) const
{
    return getCharBuffer(ATTR_GUI_ENV, env, length);
}

// A missing flag reads as false and still returns TLV_ERROR_NO_ATTRIBUTE.
uint32_t CStartParameters::GetWaitForGUI(bool& wait) const { return getFlag(ATTR_WAIT_FOR_GUI, wait); }
uint32_t CStartParameters::GetDetermineProxy(bool& determine) const
{
    return getFlag(ATTR_DETERMINE_PROXY, determine);
}
uint32_t CStartParameters::GetUsingSmartcard(bool& usingSmartcard) const
{
    return getFlag(ATTR_USING_SMARTCARD, usingSmartcard);
}
uint32_t CStartParameters::GetVpnType(ConnectProtocolType& type) const
{
    unsigned short value = 0;
    const uint32_t rc = getBasicOrZero(ATTR_VPN_TYPE, value);
    // type is written on success, or when the attribute is missing, in which case getBasicOrZero
    // has already made value 0. On any other failure it keeps its old value.
    if (rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) {
        type = static_cast<ConnectProtocolType>(value);
    }
    return rc;
}
uint32_t CStartParameters::GetAuthMethod(USER_AUTH_METHOD& method) const
{
    unsigned short value = 0;
    const uint32_t rc = getBasicOrZero(ATTR_AUTH_METHOD, value);
    if (rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) {
        method = static_cast<USER_AUTH_METHOD>(value);
    }
    return rc;
}
// Unlike GetVpnType, this reads directly, so the output is not forced to 0 when the attribute is
// missing.
uint32_t CStartParameters::GetProxyType(unsigned short& type) const
{
    return result(GetInfoByType(ATTR_PROXY_TYPE, type, 0));
}
uint32_t CStartParameters::GetInitiatorPID(int& pid) const
{
    int32_t value = 0;
    const long rc = getNumberAttribute(ATTR_INITIATOR_PID, value);
    // pid is written only on success; a missing PID leaves it unchanged and the error is returned.
    if (rc == 0) {
        pid = value;
    }
    return result(rc);
}

uint32_t CStartParameters::GetProxyEnUser(unsigned int& length, unsigned char* data) const
{
    // The arguments go straight to GetInfoByType: length is the room going in and the value's
    // length coming out.
    return result(GetInfoByType(ATTR_PROXY_EN_USER, data, length, 0));
}
uint32_t CStartParameters::GetProxyEnPswd(unsigned int& length, unsigned char* data) const
{
    return result(GetInfoByType(ATTR_PROXY_EN_PSWD, data, length, 0));
}
uint32_t CStartParameters::GetProxyEnAuthority(unsigned int& length, unsigned char* data) const
{
    return result(GetInfoByType(ATTR_PROXY_EN_AUTHORITY, data, length, 0));
}

uint32_t CStartParameters::GetCertificateInfo(CCertificateInfoTlv& info) const
{
    // Failures are logged under this accessor's name by getRecord.
    return getRecord("GetCertificateInfo", ATTR_CERTIFICATE_INFO, info);
}
uint32_t CStartParameters::GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    return getRecord("GetAggAuthCertificateInfo", ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}
