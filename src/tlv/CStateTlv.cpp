/*
 * Builds and reads the state IPC message (IPC_MESSAGE_ID_STATE, type 4) on top of CIPCTLV. Three
 * constructors start a new message: plain, with a response callback, or tied to a request being
 * answered. A fourth wraps a received CIpcMessage and checks its id and type. Session-wide values
 * use setEnum and getEnum. Per-tunnel values may occur several times: they are appended with
 * addEnum and read back with an index. Booleans use the byte-flag accessors, and host names use
 * string attributes.
 */
#include "CStateTlv.h"

namespace {
const IPC_MESSAGE_ID kStateId = IPC_MESSAGE_ID_STATE;
const IPC_MESSAGE_TYPE kStateType = 4;
}  // namespace

CStateTlv::CStateTlv(long& result) : CIPCTLV(result, kStateId, kStateType) {}

CStateTlv::CStateTlv(long& result, IIpcResponseCB* callback) : CIPCTLV(result, kStateId, kStateType, callback) {}

CStateTlv::CStateTlv(long& result, CIpcResponseInfo& request) : CIPCTLV(result, kStateId, kStateType, request) {}

// After CIPCTLV builds from the received message, checkReceived is given the state message's id
// and type, and result reports the outcome.
CStateTlv::CStateTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kStateId, kStateType);
}

CStateTlv::~CStateTlv() {}

// An empty host text is refused, so text stored this way is never empty. The getters call
// getStringAttribute directly, without this check.
long CStateTlv::setHostText(unsigned short type, const std::string& text)
{
    if (text.empty()) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return setStringAttribute(type, text);
}

// Single values for the whole session are read without an index.
long CStateTlv::setSessionState(STATE state) { return setEnum(ATTR_SESSION_STATE, state); }
long CStateTlv::getSessionState(STATE& state) const { return getEnum(ATTR_SESSION_STATE, state); }
long CStateTlv::setTunnelCount(unsigned int count) { return setEnum(ATTR_TUNNEL_COUNT, count); }
long CStateTlv::getTunnelCount(unsigned int& count) const { return getEnum(ATTR_TUNNEL_COUNT, count); }
long CStateTlv::setActiveTunnelIndex(unsigned int index) { return setEnum(ATTR_ACTIVE_TUNNEL_INDEX, index); }
long CStateTlv::getActiveTunnelIndex(unsigned int& index) const { return getEnum(ATTR_ACTIVE_TUNNEL_INDEX, index); }

// Tunnel entries are appended, not replaced: each call adds another item, and the matching getter
// picks one by the index it is given.
long CStateTlv::addTunnelState(STATE state) { return addEnum(ATTR_TUNNEL_STATE, state); }
long CStateTlv::getTunnelState(unsigned int index, STATE& state) const
{
    // index is passed through to getEnum as its third argument.
    return getEnum(ATTR_TUNNEL_STATE, state, index);
}
long CStateTlv::addTunnelProtocolVersion(ProtocolVersion version)
{
    return addEnum(ATTR_TUNNEL_PROTOCOL_VERSION, version);
}
long CStateTlv::getTunnelProtocolVersion(unsigned int index, ProtocolVersion& version) const
{
    return getEnum(ATTR_TUNNEL_PROTOCOL_VERSION, version, index);
}
long CStateTlv::addTunnelProtocolCipher(ProtocolCipher cipher) { return addEnum(ATTR_TUNNEL_PROTOCOL_CIPHER, cipher); }
long CStateTlv::getTunnelProtocolCipher(unsigned int index, ProtocolCipher& cipher) const
{
    return getEnum(ATTR_TUNNEL_PROTOCOL_CIPHER, cipher, index);
}
long CStateTlv::addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm)
{
    return addEnum(ATTR_TUNNEL_COMPR_ALGORITHM, algorithm);
}
long CStateTlv::getTunnelComprAlgorithm(unsigned int index, COMPR_ALGORITHM& algorithm) const
{
    return getEnum(ATTR_TUNNEL_COMPR_ALGORITHM, algorithm, index);
}

// The aggregate tunnel state and the network values are single per message, like the session
// state.
long CStateTlv::setAggregateTunnelState(STATE state) { return setEnum(ATTR_AGGREGATE_TUNNEL_STATE, state); }
long CStateTlv::getAggregateTunnelState(STATE& state) const { return getEnum(ATTR_AGGREGATE_TUNNEL_STATE, state); }
long CStateTlv::setNetEnvState(NETENV_STATE state) { return setEnum(ATTR_NET_ENV_STATE, state); }
long CStateTlv::getNetEnvState(NETENV_STATE& state) const { return getEnum(ATTR_NET_ENV_STATE, state); }
long CStateTlv::setNetCtrlState(NETCTRL_STATE state) { return setEnum(ATTR_NET_CTRL_STATE, state); }
long CStateTlv::getNetCtrlState(NETCTRL_STATE& state) const { return getEnum(ATTR_NET_CTRL_STATE, state); }
long CStateTlv::setNetType(NETWORK_TYPE type) { return setEnum(ATTR_NET_TYPE, type); }
long CStateTlv::getNetType(NETWORK_TYPE& type) const { return getEnum(ATTR_NET_TYPE, type); }
// The ZEL status is kept as an enumeration, and its host address is kept as non-empty text.
long CStateTlv::SetZELStatus(ZEL_STATUS status) { return setEnum(ATTR_ZEL_STATUS, status); }
long CStateTlv::GetZELStatus(ZEL_STATUS& status) const { return getEnum(ATTR_ZEL_STATUS, status); }

// An empty address gives TLV_ERROR_BAD_PARAMETER and stores nothing.
long CStateTlv::SetZELHostAddr(const std::string& address) { return setHostText(ATTR_ZEL_HOST_ADDR, address); }
long CStateTlv::GetZELHostAddr(std::string& address) const { return getStringAttribute(ATTR_ZEL_HOST_ADDR, address); }

long CStateTlv::setSessionSubState(VPNCON_SUBSTATE subState) { return setEnum(ATTR_SESSION_SUB_STATE, subState); }
long CStateTlv::getSessionSubState(VPNCON_SUBSTATE& subState) const
{
    return getEnum(ATTR_SESSION_SUB_STATE, subState);
}
// The management tunnel's state and sub-state sit in their own attributes, beside the session
// ones.
long CStateTlv::setMgmtTunSessionState(STATE state) { return setEnum(ATTR_MGMT_TUN_SESSION_STATE, state); }
long CStateTlv::getMgmtTunSessionState(STATE& state) const { return getEnum(ATTR_MGMT_TUN_SESSION_STATE, state); }
long CStateTlv::setMgmtTunSessionSubState(VPNCON_SUBSTATE subState)
{
    return setEnum(ATTR_MGMT_TUN_SESSION_SUB_STATE, subState);
}
long CStateTlv::getMgmtTunSessionSubState(VPNCON_SUBSTATE& subState) const
{
    return getEnum(ATTR_MGMT_TUN_SESSION_SUB_STATE, subState);
}

// Booleans go through the byte-flag accessors rather than setEnum.
long CStateTlv::setUserTunnelStateOnly(bool userTunnelOnly) { return setByteFlagAttribute(ATTR_USER_TUNNEL_STATE_ONLY, userTunnelOnly); }
long CStateTlv::getUserTunnelStateOnly(bool& userTunnelOnly) const
{
    return getByteFlagAttribute(ATTR_USER_TUNNEL_STATE_ONLY, userTunnelOnly);
}
// The management tunnel's host name must be non-empty to be stored.
long CStateTlv::setMgmtTunSGHostName(const std::string& hostName)
{
    return setHostText(ATTR_MGMT_TUN_SG_HOST_NAME, hostName);
}
long CStateTlv::getMgmtTunSGHostName(std::string& hostName) const
{
    return getStringAttribute(ATTR_MGMT_TUN_SG_HOST_NAME, hostName);
}
// This flag is stored and read through the same byte-flag accessors as the user-tunnel flag.
long CStateTlv::setTQBrowserForCPRemediation(bool useOwnBrowser)
{
    return setByteFlagAttribute(ATTR_TQ_BROWSER_FOR_CP_REMEDIATION, useOwnBrowser);
}
long CStateTlv::getTQBrowserForCPRemediation(bool& useOwnBrowser) const
{
    return getByteFlagAttribute(ATTR_TQ_BROWSER_FOR_CP_REMEDIATION, useOwnBrowser);
}
