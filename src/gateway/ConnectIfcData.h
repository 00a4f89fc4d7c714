// The per-connection record shared by the connection manager, the gateway
// exchange and the agent link. Still missing: everything but the posture
// token flag, which the API core reads.
#pragma once

#include <cstdint>

class ConnectIfcData {
public:
    ConnectIfcData();
    virtual ~ConnectIfcData();

    // Non-zero once the posture token has been marked verified.
    uint32_t isPXDTokenVerified() const { return m_pxdTokenVerified; }
    void setPXDTokenVerified(uint32_t verified) { m_pxdTokenVerified = verified; }

private:
    uint32_t m_pxdTokenVerified;
};
