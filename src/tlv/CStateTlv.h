// Tunnel state (id 15, type 4): sent by the agent on every change and as the
// answer to a state request (an empty CStateTlv built with a callback).
// Attributes 4 to 7 repeat once per tunnel, tunnel 0 first, so index i of
// each describes the same tunnel.
#pragma once

#include <string>

#include "CIPCTLV.h"
#include "VpnAgentTypes.h"

class CStateTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_SESSION_STATE = 1,
        ATTR_TUNNEL_COUNT = 2,
        ATTR_ACTIVE_TUNNEL_INDEX = 3,
        ATTR_TUNNEL_STATE = 4,
        ATTR_TUNNEL_PROTOCOL_VERSION = 5,
        ATTR_TUNNEL_PROTOCOL_CIPHER = 6,
        ATTR_TUNNEL_COMPR_ALGORITHM = 7,
        ATTR_AGGREGATE_TUNNEL_STATE = 8,
        ATTR_NET_ENV_STATE = 9,
        ATTR_NET_CTRL_STATE = 10,
        ATTR_NET_TYPE = 11,
        ATTR_ZEL_STATUS = 12,
        ATTR_ZEL_HOST_ADDR = 13,
        ATTR_SESSION_SUB_STATE = 14,
        ATTR_MGMT_TUN_SESSION_STATE = 15,
        ATTR_MGMT_TUN_SESSION_SUB_STATE = 16,
        ATTR_USER_TUNNEL_STATE_ONLY = 17,
        ATTR_MGMT_TUN_SG_HOST_NAME = 18,
        ATTR_TQ_BROWSER_FOR_CP_REMEDIATION = 19,
    };

    // Unsolicited state, no response expected.
    explicit CStateTlv(long& result);
    // A state request answered through `callback` (not null).
    CStateTlv(long& result, IIpcResponseCB* callback);
    // The answer to a received state request.
    CStateTlv(long& result, CIpcResponseInfo& request);
    // A received state; TLV_ERROR_BAD_PARAMETER unless id 15, type 4.
    CStateTlv(long& result, CIpcMessage& message);
    ~CStateTlv() override;

    // Single-valued setters replace an attribute already present; the add
    // setters append one occurrence per call. Getters return
    // TLV_ERROR_NO_ATTRIBUTE for a missing attribute (or index) and leave the
    // output unchanged.
    long setSessionState(STATE state);
    long getSessionState(STATE& state) const;
    long setTunnelCount(unsigned int count);
    long getTunnelCount(unsigned int& count) const;
    long setActiveTunnelIndex(unsigned int index);
    long getActiveTunnelIndex(unsigned int& index) const;
    long addTunnelState(STATE state);
    long getTunnelState(unsigned int index, STATE& state) const;
    long addTunnelProtocolVersion(ProtocolVersion version);
    long getTunnelProtocolVersion(unsigned int index, ProtocolVersion& version) const;
    long addTunnelProtocolCipher(ProtocolCipher cipher);
    long getTunnelProtocolCipher(unsigned int index, ProtocolCipher& cipher) const;
    long addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm);
    long getTunnelComprAlgorithm(unsigned int index, COMPR_ALGORITHM& algorithm) const;
    long setAggregateTunnelState(STATE state);
    long getAggregateTunnelState(STATE& state) const;
    long setNetEnvState(NETENV_STATE state);
    long getNetEnvState(NETENV_STATE& state) const;
    long setNetCtrlState(NETCTRL_STATE state);
    long getNetCtrlState(NETCTRL_STATE& state) const;
    long setNetType(NETWORK_TYPE type);
    long getNetType(NETWORK_TYPE& type) const;
    long SetZELStatus(ZEL_STATUS status);
    long GetZELStatus(ZEL_STATUS& status) const;
    // TLV_ERROR_BAD_PARAMETER for an empty text,
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535 characters or more.
    long SetZELHostAddr(const std::string& address);
    long GetZELHostAddr(std::string& address) const;
    long setSessionSubState(VPNCON_SUBSTATE subState);
    long getSessionSubState(VPNCON_SUBSTATE& subState) const;
    long setMgmtTunSessionState(STATE state);
    long getMgmtTunSessionState(STATE& state) const;
    long setMgmtTunSessionSubState(VPNCON_SUBSTATE subState);
    long getMgmtTunSessionSubState(VPNCON_SUBSTATE& subState) const;
    long setUserTunnelStateOnly(bool userTunnelOnly);
    long getUserTunnelStateOnly(bool& userTunnelOnly) const;
    // TLV_ERROR_BAD_PARAMETER for an empty text.
    long setMgmtTunSGHostName(const std::string& hostName);
    long getMgmtTunSGHostName(std::string& hostName) const;
    long setTQBrowserForCPRemediation(bool useOwnBrowser);
    long getTQBrowserForCPRemediation(bool& useOwnBrowser) const;

private:
    template <typename E>
    long setEnum(unsigned short type, E value)
    {
        return setNumberAttribute(type, static_cast<uint32_t>(value));
    }
    template <typename E>
    long addEnum(unsigned short type, E value)
    {
        const uint32_t number = static_cast<uint32_t>(value);
        return AddAttribute(type, sizeof(number), reinterpret_cast<const unsigned char*>(&number));
    }
    template <typename E>
    long getEnum(unsigned short type, E& value, unsigned int occurrence = 0) const
    {
        uint32_t number = 0;
        const long rc = getNumberAttribute(type, number, occurrence);
        if (rc == 0) {
            value = static_cast<E>(number);
        }
        return rc;
    }
    long setHostText(unsigned short type, const std::string& text);
};
