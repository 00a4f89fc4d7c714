/*
 * Builds and reads the message-type registration. The sending constructor stores the bitmap
 * immediately, and the receiving one keeps any parse error before checking id and type. Each
 * remaining accessor pairs with one attribute: numbers as raw host-order bytes, text with its NUL,
 * and the notification flag as a 16-bit basic item of 1 or 0.
 */
#include "CMessageTypeBitmapTlv.h"

#include "CAppLog.h"

namespace {
const IPC_MESSAGE_ID kMessageTypeBitmapId = IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP;
const IPC_MESSAGE_TYPE kMessageTypeBitmapType = 5;
}  // namespace

CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& result, const unsigned int& bitmap)
    : CIPCTLV(result, kMessageTypeBitmapId, kMessageTypeBitmapType)
{
    // A failed base construction keeps its own code, and no bitmap is added.
    if (result != 0) {
        return;
    }
    // The fresh message has no attribute 1, so this appends sizeof(unsigned int) raw host-order
    // bytes.
    result = setNumberAttribute(ATTR_BITMAP, bitmap);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPCTLV::AddAttribute", static_cast<unsigned int>(result));
    }
}

CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kMessageTypeBitmapId, kMessageTypeBitmapType);
}

CMessageTypeBitmapTlv::~CMessageTypeBitmapTlv() {}

long CMessageTypeBitmapTlv::GetMessageTypeBitmap(unsigned int& bitmap) const
{
    return getNumberAttribute(ATTR_BITMAP, bitmap);
}

long CMessageTypeBitmapTlv::SetApplicationName(const std::string& name)
{
    return setStringAttribute(ATTR_APPLICATION_NAME, name);
}

long CMessageTypeBitmapTlv::SetApplicationName(const char* name)
{
    // Checked here because building a std::string from a null pointer is undefined.
    if (name == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    // The std::string overload then applies the length limit and the replacement of an earlier
    // name.
    return SetApplicationName(std::string(name));
}

long CMessageTypeBitmapTlv::GetApplicationName(std::string& name) const
{
    return getStringAttribute(ATTR_APPLICATION_NAME, name);
}

long CMessageTypeBitmapTlv::SetNotificationFlag(bool notification)
{
    return setBasicAttribute(ATTR_NOTIFICATION_FLAG, notification ? 1 : 0);
}

long CMessageTypeBitmapTlv::GetNotificationFlag(bool& notification) const
{
    unsigned short value = 0;
    const long rc = GetInfoByType(ATTR_NOTIFICATION_FLAG, value, 0);
    // A missing attribute and a stored 0 both read false; only the returned code tells them apart.
    notification = rc == 0 && value != 0;
    return rc;
}

long CMessageTypeBitmapTlv::SetPID(const int& pid)
{
    return setNumberAttribute(ATTR_PID, pid);
}

long CMessageTypeBitmapTlv::GetPID(int& pid) const
{
    // A stored value whose length is not sizeof(int) fails and leaves pid unchanged.
    return getNumberAttribute(ATTR_PID, pid);
}

long CMessageTypeBitmapTlv::SetAppOperatingMode(unsigned int mode)
{
    return setNumberAttribute(ATTR_APP_OPERATING_MODE, mode);
}

long CMessageTypeBitmapTlv::GetAppOperatingMode(unsigned int& mode) const
{
    return getNumberAttribute(ATTR_APP_OPERATING_MODE, mode);
}

long CMessageTypeBitmapTlv::SetActiveClientPolicy(unsigned int policy)
{
    return setNumberAttribute(ATTR_ACTIVE_CLIENT_POLICY, policy);
}

long CMessageTypeBitmapTlv::GetActiveClientPolicy(unsigned int& policy) const
{
    return getNumberAttribute(ATTR_ACTIVE_CLIENT_POLICY, policy);
}

long CMessageTypeBitmapTlv::SetNumSameAppRegistration(unsigned int count)
{
    // Like the other number setters, a second call replaces the first value instead of adding one.
    return setNumberAttribute(ATTR_NUM_SAME_APP_REGISTRATION, count);
}

long CMessageTypeBitmapTlv::GetNumSameAppRegistration(unsigned int& count) const
{
    return getNumberAttribute(ATTR_NUM_SAME_APP_REGISTRATION, count);
}

long CMessageTypeBitmapTlv::SetToken(const std::string& token)
{
    return setStringAttribute(ATTR_TOKEN, token);
}

long CMessageTypeBitmapTlv::SetToken(const char* token)
{
    if (token == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return SetToken(std::string(token));
}

long CMessageTypeBitmapTlv::GetToken(std::string& token) const
{
    return getStringAttribute(ATTR_TOKEN, token);
}
