/*
 * Validates and stores what a listener learned about one accepted connection. setSocketInfo checks
 * every argument before it writes any field, so a rejected call leaves the previous values in
 * place.
 */
#include "CAcceptedSocketInfo.h"

#include <netinet/in.h>

#include <cstring>

#include "ReturnCodes.h"

CAcceptedSocketInfo::CAcceptedSocketInfo(CExecutionContext::INSTANCE_ID instance)
    : m_instance(instance), m_socket(-1), m_type(SOCKTYPE_TCP), m_peer(), m_lastError(0)
{
}

long CAcceptedSocketInfo::setSocketInfo(int socket, SOCKTYPE type, const sockaddr_storage& peer, int error)
{
    if (socket == -1)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (type != SOCKTYPE_TCP && type != SOCKTYPE_UDP && type != SOCKTYPE_STREAM_DEFAULT && type != SOCKTYPE_SEQPACKET)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    // Only IPv4 peers get an address check; local and IPv6 peers pass on their family alone.
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        if (v4.sin_addr.s_addr == 0)
            return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    } else if (peer.ss_family != AF_UNIX && peer.ss_family != AF_INET6) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_socket = socket;
    m_type = type;
    std::memcpy(&m_peer, &peer, sizeof m_peer);
    m_lastError = error;
    return 0;
}
