// Ordered candidate proxy servers with a cursor that is walked one server
// after another. No lock: one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "CProxyServer.h"

class CProxyServerList {
public:
    CProxyServerList();
    CProxyServerList(const CProxyServerList& other);
    CProxyServerList& operator=(const CProxyServerList& other);
    virtual ~CProxyServerList();

    // Appends a copy.
    void AddProxyServerToList(const CProxyServer& server);
    // Removes every server; the cursor becomes invalid.
    void ClearProxyServerList();
    // restart true: to the first server (restart is reset to false);
    // otherwise one step on. Answers whether the cursor stands on a server.
    bool NextProxyServer(bool& restart);
    // The server under the cursor, or an empty server.
    const CProxyServer& GetCurProxyServer() const;
    // Removes (and logs) every server whose local flag equals local; the
    // cursor goes back to the first remaining server.
    void ClearLocalOrRemoteProxyServers(bool local);

    size_t GetProxyServerCount() const { return m_servers.size(); }

protected:
    std::vector<CProxyServer> m_servers;
    uint32_t m_uiCurrentIndex;
    bool m_bCurrentValid;
    CProxyServer m_emptyServer;
};
