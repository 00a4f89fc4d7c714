/*
 * Creates an outgoing redirect with a fixed id and type, or validates a received one. The gateway
 * name and its two addresses are kept as separate text attributes through the base's string
 * setters and getters.
 */
#include "CRedirectTlv.h"

namespace {
const IPC_MESSAGE_ID kRedirectId = IPC_MESSAGE_ID_REDIRECT;
const IPC_MESSAGE_TYPE kRedirectType = 12;
}  // namespace

CRedirectTlv::CRedirectTlv(long& result) : CIPCTLV(result, kRedirectId, kRedirectType) {}

CRedirectTlv::CRedirectTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    // Type 12 is shared with proxy authentication, so only the id tells the two apart here.
    checkReceived(result, kRedirectId, kRedirectType);
}

CRedirectTlv::~CRedirectTlv() {}

long CRedirectTlv::SetRedirectAddress(const std::string& address)
{
    return setStringAttribute(ATTR_REDIRECT_ADDRESS, address);
}

long CRedirectTlv::GetRedirectAddress(std::string& address) const
{
    return getStringAttribute(ATTR_REDIRECT_ADDRESS, address);
}

long CRedirectTlv::SetPrimaryIPAddress(const std::string& address)
{
    return setStringAttribute(ATTR_PRIMARY_IP_ADDRESS, address);
}

long CRedirectTlv::GetPrimaryIPAddress(std::string& address) const
{
    return getStringAttribute(ATTR_PRIMARY_IP_ADDRESS, address);
}

long CRedirectTlv::SetSecondaryIPAddress(const std::string& address)
{
    return setStringAttribute(ATTR_SECONDARY_IP_ADDRESS, address);
}

long CRedirectTlv::GetSecondaryIPAddress(std::string& address) const
{
    return getStringAttribute(ATTR_SECONDARY_IP_ADDRESS, address);
}
