// The per-connection record of the gateway exchange, as far as the agent
// link needs it: a copy crosses to the agent as the connection-data message
// and comes back with the agent's answer. Still missing: the record's other
// fields (host, addresses, cookies, configuration) and their items.
#pragma once

#include <cstdint>
#include <string>

class CConnectIfcDataTLV;

class ConnectIfcData {
public:
    ConnectIfcData();
    ConnectIfcData(const ConnectIfcData& other) = default;
    ConnectIfcData& operator=(const ConnectIfcData& other) = default;
    virtual ~ConnectIfcData();

    // Writes every field as its item: 0, or the first failure (logged).
    long populateTlvFromData(CConnectIfcDataTLV& tlv);
    // Resets the record, then reads every item back; an absent item leaves
    // its field reset. 0, or the first other failure (logged).
    long populateDataFromTlv(CConnectIfcDataTLV& tlv);
    void reset();

    // The agent's answer to a connection-data request has been read in.
    bool isAgentResponseReceived() const { return m_agentResponseReceived; }
    void setAgentResponseReceived(bool received) { m_agentResponseReceived = received; }

    // Non-zero once the posture token has been marked verified.
    uint32_t isPXDTokenVerified() const { return m_pxdTokenVerified; }
    void setPXDTokenVerified(uint32_t verified) { m_pxdTokenVerified = verified; }

    long m_connectMessageResult;
    std::string m_lastConnectError;
    std::string m_responseString;

private:
    bool m_agentResponseReceived;
    uint32_t m_pxdTokenVerified;
};
