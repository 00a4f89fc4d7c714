// Socket helpers shared by the address, transport and host-locator classes:
// text and address conversion, name resolution, host names, the source
// address towards a destination. No data; every helper is static and may be
// called from any thread. Failures are socket-support codes, logged with the
// failed system call.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

class CIPAddr;

class CSocketSupportBase {
public:
    // Runs the start hook; rc is its result (a failure is logged).
    explicit CSocketSupportBase(long& rc);
    // Runs the stop hook.
    virtual ~CSocketSupportBase();

    // Platform start and stop hooks: nothing to do here; 0.
    static unsigned long startSocketSupport();
    static unsigned long startSocketSupport(unsigned short version);
    static unsigned long stopSocketSupport();

    // inet_addr of the text into out: text that is no IPv4 address yields
    // 255.255.255.255 and still 0. Null text: SOCKETSUPPORT_ERROR_BAD_PARAMETER.
    static unsigned long stringToAddress(const char* text, in_addr& out);

    // Numeric text of the address (IPv6, anything else read as IPv4);
    // SOCKETSUPPORT_ERROR_GETNAMEINFO with out untouched on failure.
    static unsigned long stringFromAddress(const sockaddr_storage& address, std::string& out);

    // First answer of getaddrinfo for the text with the given hints, its port
    // set to `port`. SOCKETSUPPORT_ERROR_BAD_PARAMETER for null or empty text,
    // SOCKETSUPPORT_ERROR_GETADDRINFO when nothing resolves; out untouched then.
    static unsigned long resolveAddress(const char* text, unsigned short port, sockaddr_storage& out, int family,
                                        int socketType, int protocol);

    // First IPv6 (ipv6 true) or IPv4 address of the name. An IPv4-mapped
    // IPv6 answer is refused with SOCKETSUPPORT_ERROR_GETADDRINFO; out is
    // untouched on failure.
    static unsigned long getHostIPAddrByName(const char* name, CIPAddr& out, bool ipv6);
    // Not available: SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED.
    static unsigned long getHostIPAddrByName(const char* name, std::vector<CIPAddr>& out, bool ipv6);

    // This machine's host name; SOCKETSUPPORT_ERROR_GETHOSTNAME on failure.
    static unsigned long getHostName(std::string& out);
    // Reverse look-up of the address; SOCKETSUPPORT_ERROR_GETNAMEINFO when
    // no name is found, SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME for an empty one.
    static unsigned long getHostName(const CIPAddr& address, unsigned short port, std::string& out);

    // The local address the system would send from towards the destination
    // (a connected UDP socket; nothing is sent). source is reset first and
    // stays at the default value on failure.
    static unsigned long DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source);
};
