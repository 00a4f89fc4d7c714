/*
 * Builds and reads certificate-enrolment messages of type 12. Every constructor builds the base
 * part and then accepts only the enrolment id, keeping any earlier base error; a received message
 * is also checked for the expected id and type. Each field is one attribute. Kind codes are 16-bit
 * basic items; status, expiry and access control are numbers; names, hosts, passwords and cookies
 * are strings; the distinguished name and PKCS12 data are byte values. The basic and byte getters
 * log their failures under the calling method's name.
 */
#include "SCEPTlv.h"

#include <algorithm>

#include "CAppLog.h"
#include "TlvMemory.h"

namespace {
const IPC_MESSAGE_TYPE kSCEPType = 12;

// The id check runs only while result is 0, so a base failure keeps its own code.
inline void validateSCEP(long& result, IPC_MESSAGE_ID id)
{
    if (result == 0) {
        result = SCEPTlv::validateMessageId(id);
    }
}

inline void logSCEPFailure(const char* function, const char* callee, long rc)
{
    CAppLog::LogReturnCode(function, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, callee,
                           static_cast<unsigned int>(rc), nullptr, nullptr);
}
}  // namespace

SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id) : CIPCTLV(result, id, kSCEPType) { validateSCEP(result, id); }

SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback) : CIPCTLV(result, id, kSCEPType, callback)
{
    validateSCEP(result, id);
}

SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request) : CIPCTLV(result, id, kSCEPType, request)
{
    validateSCEP(result, id);
}

SCEPTlv::SCEPTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected) : CIPCTLV(result, message)
{
    // The expected id is checked first, and then checkReceived compares the message with it and
    // with type 12.
    validateSCEP(result, expected);
    checkReceived(result, expected, kSCEPType);
}

SCEPTlv::~SCEPTlv() {}

long SCEPTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    return id == IPC_MESSAGE_ID_SCEP ? 0 : TLV_ERROR_BAD_PARAMETER;
}

// Logs under the name passed in, which is the caller's __FUNCTION__, so the log names the public
// getter rather than getBasic.
long SCEPTlv::getBasic(const char* function, unsigned short type, unsigned short& value) const
{
    const long rc = GetInfoByType(type, value, 0);
    if (rc != 0) {
        logSCEPFailure(function, "CIPCTLV::GetInfoByType", rc);
    }
    return rc;
}

long SCEPTlv::getBytes(const char* function, unsigned short type, std::vector<unsigned char>& bytes) const
{
    // The value is read into a local vector, so a read failure leaves bytes untouched.
    std::vector<unsigned char> value;
    const long rc = getVectorValue(type, value);
    if (rc != 0) {
        logSCEPFailure(function, "CIPCTLV::GetInfoByType", rc);
        return rc;
    }
    // Only a nonempty value replaces bytes. The old contents are zeroed first, so after the swap
    // the local vector frees wiped memory. An empty value keeps what the caller had.
    if (!value.empty()) {
        TlvMemory::Wipe(bytes.data(), bytes.size());
        bytes.swap(value);
    }
    return 0;
}

long SCEPTlv::SetMessageType(SCEP_TLV_TYPE type)
{
    return setBasicAttribute(ATTR_MESSAGE_TYPE, static_cast<unsigned short>(type));
}
long SCEPTlv::GetMessageType(SCEP_TLV_TYPE& type) const
{
    unsigned short value = 0;
    // type is written only when the basic item was read; the raw 16-bit value is cast to the enum
    // without a range check.
    const long rc = getBasic(__FUNCTION__, ATTR_MESSAGE_TYPE, value);
    if (rc == 0) {
        type = static_cast<SCEP_TLV_TYPE>(value);
    }
    return rc;
}
// long is widened to 64 bits here and narrowed back in GetMessageStatus, so any long value makes
// the round trip unchanged.
long SCEPTlv::SetMessageStatus(long status) { return setNumberAttribute(ATTR_MESSAGE_STATUS, static_cast<int64_t>(status)); }
long SCEPTlv::GetMessageStatus(long& status) const
{
    int64_t value = 0;
    const long rc = getNumberAttribute(ATTR_MESSAGE_STATUS, value);
    if (rc == 0) {
        status = static_cast<long>(value);
    }
    return rc;
}
long SCEPTlv::SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type)
{
    return setBasicAttribute(ATTR_INFO_REQUEST_TYPE, static_cast<unsigned short>(type));
}
long SCEPTlv::GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const
{
    unsigned short value = 0;
    const long rc = getBasic(__FUNCTION__, ATTR_INFO_REQUEST_TYPE, value);
    if (rc == 0) {
        type = static_cast<SCEP_INFO_REQUEST_TYPE>(value);
    }
    return rc;
}
// String fields use the base helpers directly, so their failures are not logged here.
long SCEPTlv::SetProfileName(const std::string& name) { return setStringAttribute(ATTR_PROFILE_NAME, name); }
long SCEPTlv::GetProfileName(std::string& name) const { return getStringAttribute(ATTR_PROFILE_NAME, name); }
long SCEPTlv::SetSGHost(const std::string& host) { return setStringAttribute(ATTR_SG_HOST, host); }
long SCEPTlv::GetSGHost(std::string& host) const { return getStringAttribute(ATTR_SG_HOST, host); }
long SCEPTlv::SetNotificationID(SCEP_NOTIFICATION_TYPE id)
{
    return setBasicAttribute(ATTR_NOTIFICATION_ID, static_cast<unsigned short>(id));
}
long SCEPTlv::GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const
{
    unsigned short value = 0;
    const long rc = getBasic(__FUNCTION__, ATTR_NOTIFICATION_ID, value);
    if (rc == 0) {
        id = static_cast<SCEP_NOTIFICATION_TYPE>(value);
    }
    return rc;
}
long SCEPTlv::SetDistName(const std::vector<unsigned char>& name)
{
    // The length is capped at 0x10000 before narrowing to unsigned int. A vector larger than that
    // reaches setValueAttribute with length 0x10000 rather than a wrapped count.
    return setValueAttribute(ATTR_DIST_NAME, static_cast<unsigned int>(std::min<size_t>(name.size(), 0x10000)),
                             name.data());
}
long SCEPTlv::GetDistName(std::vector<unsigned char>& name) const { return getBytes(__FUNCTION__, ATTR_DIST_NAME, name); }
long SCEPTlv::SetCAPass(const std::string& password) { return setStringAttribute(ATTR_CA_PASS, password); }
long SCEPTlv::GetCAPass(std::string& password) const { return getStringAttribute(ATTR_CA_PASS, password); }
long SCEPTlv::SetP12Data(const std::vector<unsigned char>& data)
{
    // The same cap as in SetDistName applies to the PKCS12 data.
    return setValueAttribute(ATTR_P12_DATA, static_cast<unsigned int>(std::min<size_t>(data.size(), 0x10000)),
                             data.data());
}
long SCEPTlv::GetP12Data(std::vector<unsigned char>& data) const { return getBytes(__FUNCTION__, ATTR_P12_DATA, data); }
long SCEPTlv::SetP12Cookie(const std::string& cookie) { return setStringAttribute(ATTR_P12_COOKIE, cookie); }
long SCEPTlv::GetP12Cookie(std::string& cookie) const { return getStringAttribute(ATTR_P12_COOKIE, cookie); }
long SCEPTlv::SetCertThumbprint(const std::string& thumbprint)
{
    return setStringAttribute(ATTR_CERT_THUMBPRINT, thumbprint);
}
long SCEPTlv::GetCertThumbprint(std::string& thumbprint) const
{
    return getStringAttribute(ATTR_CERT_THUMBPRINT, thumbprint);
}
// The expiry is stored as a 64-bit number and narrowed back to long on read, with the output
// written only on success.
long SCEPTlv::SetCertExpiry(long expiry) { return setNumberAttribute(ATTR_CERT_EXPIRY, static_cast<int64_t>(expiry)); }
long SCEPTlv::GetCertExpiry(long& expiry) const
{
    int64_t value = 0;
    const long rc = getNumberAttribute(ATTR_CERT_EXPIRY, value);
    if (rc == 0) {
        expiry = static_cast<long>(value);
    }
    return rc;
}
long SCEPTlv::SetCertAccessControl(int accessControl)
{
    // Access control is stored as a 32-bit number; GetCertAccessControl reads it into int32_t and
    // writes the output only on success.
    return setNumberAttribute(ATTR_CERT_ACCESS_CONTROL, static_cast<int32_t>(accessControl));
}
long SCEPTlv::GetCertAccessControl(int& accessControl) const
{
    int32_t value = 0;
    const long rc = getNumberAttribute(ATTR_CERT_ACCESS_CONTROL, value);
    if (rc == 0) {
        accessControl = value;
    }
    return rc;
}
