/*
 * Handles IPv6 text conversion, the IPv6 availability checks and closing descriptors, reporting
 * every outcome as a return code. stringToAddress falls back to the ipv6Installed probe when a
 * conversion fails, and ipv6Enabled combines the system setting with that same probe.
 */
#include "CSocketSupport.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "platform_ipv6.h"

CSocketSupport::~CSocketSupport() = default;

unsigned long CSocketSupport::stringToAddress(const char* text, in6_addr& out)
{
    if (text == nullptr) {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    in6_addr converted;
    if (inet_pton(AF_INET6, text, &converted) == 1) {
        out = converted;
        return 0;
    }
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "::inet_pton", static_cast<unsigned int>(errno),
                   "failed to convert '%s' to IPv6 address", text);
    // A failed conversion may come from a system without IPv6, so that failure is returned in
    // preference to the text error.
    unsigned long installed = ipv6Installed();
    if (installed != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupport::ipv6Installed", static_cast<unsigned int>(installed));
        return installed;
    }
    return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
}

unsigned long CSocketSupport::ipv6Installed()
{
    // The socket is only a probe: if it can be created, the IPv6 family is available. SOCK_CLOEXEC
    // keeps it out of any child started in the meantime.
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::socket", static_cast<unsigned int>(errno));
        return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    }
    close(fd);
    return 0;
}

unsigned long CSocketSupport::ipv6Enabled()
{
    // The system setting is checked first, and the socket probe runs only when IPv6 is not turned
    // off.
    if (platform_ipv6_disabled()) {
        return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    }
    return ipv6Installed();
}

unsigned long CSocketSupport::ipv6EnabledOnVA()
{
    return ipv6Enabled();
}

unsigned long CSocketSupport::CloseSocket(int socket)
{
    // -1 is the invalid descriptor value and is refused without calling close.
    if (socket == -1) {
        return SOCKETSUPPORT_ERROR_BAD_HANDLE;
    }
    if (close(socket) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "::close", static_cast<unsigned int>(errno));
        return SOCKETSUPPORT_ERROR_CLOSE_FAILURE;
    }
    return 0;
}
