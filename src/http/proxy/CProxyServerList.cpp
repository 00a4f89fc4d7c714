/*
 * Holds candidate proxy servers in insertion order, with a cursor made of an index and a validity
 * flag. m_emptyServer is returned whenever the cursor is invalid. Clearing the list, wholly or by
 * local flag, resets the cursor; appending does not.
 */
#include "CProxyServerList.h"

#include <string>

#include "CAppLog.h"
#include "CStringUtils.h"

CProxyServerList::CProxyServerList() : m_uiCurrentIndex(0), m_bCurrentValid(false) {}

CProxyServerList::CProxyServerList(const CProxyServerList& other)
    : m_servers(other.m_servers),
      m_uiCurrentIndex(other.m_uiCurrentIndex),
      m_bCurrentValid(other.m_bCurrentValid),
      m_emptyServer(other.m_emptyServer)
{
}

CProxyServerList& CProxyServerList::operator=(const CProxyServerList& other)
{
    if (this != &other) {
        m_servers = other.m_servers;
        m_uiCurrentIndex = other.m_uiCurrentIndex;
        m_bCurrentValid = other.m_bCurrentValid;
        m_emptyServer = other.m_emptyServer;
    }
    return *this;
}

CProxyServerList::~CProxyServerList() {}

void CProxyServerList::AddProxyServerToList(const CProxyServer& server)
{
    m_servers.push_back(server);
}

void CProxyServerList::ClearProxyServerList()
{
    m_servers.clear();
    m_uiCurrentIndex = 0;
    m_bCurrentValid = false;
}

bool CProxyServerList::NextProxyServer(bool& restart)
{
    // Walk for two servers: restart gives index 0 and true, then 1 and true, then 2 and false.
    // Once invalid, further calls stay false until a restart, and an empty list is invalid at
    // once.
    if (restart) {
        m_uiCurrentIndex = 0;
        restart = false;
        m_bCurrentValid = !m_servers.empty();
    } else if (m_bCurrentValid) {
        ++m_uiCurrentIndex;
        m_bCurrentValid = m_uiCurrentIndex < m_servers.size();
    }
    return m_bCurrentValid;
}

const CProxyServer& CProxyServerList::GetCurProxyServer() const
{
    if (m_bCurrentValid && m_uiCurrentIndex < m_servers.size()) {
        return m_servers[m_uiCurrentIndex];
    }
    return m_emptyServer;
}

void CProxyServerList::ClearLocalOrRemoteProxyServers(bool local)
{
    for (auto it = m_servers.begin(); it != m_servers.end();) {
        if (it->m_bLocal == local) {
            // Servers with an address are logged by bracketed address, others by name, with user
            // info removed.
            std::string description =
                it->m_address.isZero() ? it->m_host : std::string("[") + it->m_address.getIPAddrStr() + "]";
            description += ":" + std::to_string(it->m_port);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Delete %s proxy server %s", local ? "local" : "remote",
                          CStringUtils::removeUserInfo(description).c_str());
            it = m_servers.erase(it);
        } else {
            ++it;
        }
    }
    m_uiCurrentIndex = 0;
    m_bCurrentValid = !m_servers.empty();
}
