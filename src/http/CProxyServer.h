// One candidate proxy server: host name as configured (empty when given as
// an address), port, address (zero when only the name is known) and whether
// it runs on this machine.
#pragma once

#include <cstdint>
#include <string>

#include "CIPAddr.h"

class CProxyServer {
public:
    CProxyServer();
    CProxyServer(const CProxyServer& other);
    CProxyServer& operator=(const CProxyServer& other);
    virtual ~CProxyServer();

    // Back to the empty state.
    void Clear();
    // All four fields equal (hosts byte for byte).
    bool operator==(const CProxyServer& other) const;

    std::string m_host;
    uint16_t m_port;
    CIPAddr m_address;
    bool m_bLocal;
};
