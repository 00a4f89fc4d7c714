// An accepted connection, handed by a listening transport to its owner, who
// wraps it in a transport of its own.
#pragma once

#include <sys/socket.h>

#include "CExecutionContext.h"
#include "SocketType.h"

class CAcceptedSocketInfo {
public:
    explicit CAcceptedSocketInfo(CExecutionContext::INSTANCE_ID instance = 0);

    // Stores the four values. SOCKETTRANSPORT_ERROR_BAD_PARAMETER (nothing
    // stored) for descriptor -1, an unknown type, an IPv4 peer 0.0.0.0 or a
    // peer family other than local, IPv4 and IPv6.
    long setSocketInfo(int socket, SOCKTYPE type, const sockaddr_storage& peer, int error);

    CExecutionContext::INSTANCE_ID m_instance;
    int m_socket;
    SOCKTYPE m_type;
    sockaddr_storage m_peer;
    int m_lastError;
};
