// One firewall rule of the session statistics, as the agent reports it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

enum FW_Interface : uint32_t {
    FW_INTERFACE_PUBLIC = 1,
    FW_INTERFACE_PRIVATE = 2,
};

enum FW_Permission : uint32_t {
    FW_PERMISSION_ALLOW = 1,
    FW_PERMISSION_DENY = 2,
};

enum FW_Protocol : uint32_t {
    FW_PROTOCOL_TCP = 1,
    FW_PROTOCOL_UDP = 2,
    FW_PROTOCOL_ICMP = 3,
    FW_PROTOCOL_ANY = 4,
};

class FirewallInfo {
public:
    FirewallInfo(FW_Interface interface, FW_Permission permission, FW_Protocol protocol,
                 unsigned short srcPortStart, unsigned short srcPortEnd, unsigned short dstPortStart,
                 unsigned short dstPortEnd, std::string dstAddress, unsigned int dstPrefixLength);
    FirewallInfo(const FirewallInfo& other) = default;

    // "Public", "Private", else "Uknown".
    std::string getInterface() const;
    // "Allow", "Deny", else "Uknown".
    std::string getPermission() const;
    // "TCP", "UDP", "ICMP", "ANY", else "UKNOWN".
    std::string getProtocol() const;
    // "start" when start and end are equal, else "start-end".
    std::string getSrcPortRange() const;
    std::string getDstPortRange() const;
    // "address/prefix".
    std::string getDstAddr() const;

private:
    static std::string portRange(uint32_t start, uint32_t end);

    FW_Interface m_interface;
    FW_Permission m_permission;
    FW_Protocol m_protocol;
    uint32_t m_srcPortStart;
    uint32_t m_srcPortEnd;
    uint32_t m_dstPortStart;
    uint32_t m_dstPortEnd;
    std::string m_dstAddress;
    uint32_t m_dstPrefixLength;
};

// Interface, permission, protocol, source ports, destination address and
// destination ports, each followed by one space; no line end.
std::ostream& operator<<(std::ostream& out, const FirewallInfo& rule);
