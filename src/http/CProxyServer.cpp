/*
 * Value type for one proxy candidate. Construction, copy, assignment, Clear and comparison all
 * handle the same four fields, so a new field has to be added to each of them.
 */
#include "CProxyServer.h"

// The default state matches what Clear leaves behind: an empty host, port 0, a default address and
// not local.
CProxyServer::CProxyServer() : m_port(0), m_bLocal(false) {}

CProxyServer::CProxyServer(const CProxyServer& other)
    : m_host(other.m_host), m_port(other.m_port), m_address(other.m_address), m_bLocal(other.m_bLocal)
{
}

CProxyServer& CProxyServer::operator=(const CProxyServer& other)
{
    if (this != &other) {
        m_host = other.m_host;
        m_port = other.m_port;
        m_address = other.m_address;
        m_bLocal = other.m_bLocal;
    }
    return *this;
}

CProxyServer::~CProxyServer() {}

void CProxyServer::Clear()
{
    m_host.clear();
    m_port = 0;
    m_address.freeAddressString();
    m_address.setDefaultValues();
    m_bLocal = false;
}

bool CProxyServer::operator==(const CProxyServer& other) const
{
    return m_host == other.m_host && m_port == other.m_port && m_address == other.m_address &&
           m_bLocal == other.m_bLocal;
}
