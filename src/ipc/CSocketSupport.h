// Platform part of the socket helpers: IPv6 text conversion, the IPv6
// availability questions and closing a descriptor. Static, any thread.
#pragma once

#include "CSocketSupportBase.h"

class CSocketSupport : public CSocketSupportBase {
public:
    explicit CSocketSupport(long& rc) : CSocketSupportBase(rc) {}
    ~CSocketSupport() override;

    using CSocketSupportBase::stringToAddress;
    // inet_pton of IPv6 text into out. Null text: SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    // text that does not convert: the failure of ipv6Installed when IPv6 is
    // missing, else SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS; out untouched then.
    static unsigned long stringToAddress(const char* text, in6_addr& out);

    // 0 when an IPv6 stream socket can be created, else
    // SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED.
    static unsigned long ipv6Installed();
    // SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED when the system has IPv6 turned
    // off (disable_ipv6 of "all" or "default"), else ipv6Installed().
    static unsigned long ipv6Enabled();
    // IPv6 on the virtual adapter: the same answer as ipv6Enabled().
    static unsigned long ipv6EnabledOnVA();

    // Closes the descriptor. -1: SOCKETSUPPORT_ERROR_BAD_HANDLE without a
    // system call; a failed close: SOCKETSUPPORT_ERROR_CLOSE_FAILURE.
    static unsigned long CloseSocket(int socket);
};
