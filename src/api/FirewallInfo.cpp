/*
 * Holds one firewall rule as given to the constructor and renders each field as display text. Enum
 * fields map to fixed words, port pairs become a single port or a range, and the destination
 * becomes address with prefix. The stream operator joins those texts into one statistics line.
 */
#include "FirewallInfo.h"

#include "SafeStringFunctions.h"

// Ports arrive as unsigned short, so the uint32_t port members never hold more than 65535, which
// portRange's buffer size relies on.
FirewallInfo::FirewallInfo(FW_Interface interface, FW_Permission permission, FW_Protocol protocol,
                           unsigned short srcPortStart, unsigned short srcPortEnd, unsigned short dstPortStart,
                           unsigned short dstPortEnd, std::string dstAddress, unsigned int dstPrefixLength)
    : m_interface(interface),
      m_permission(permission),
      m_protocol(protocol),
      m_srcPortStart(srcPortStart),
      m_srcPortEnd(srcPortEnd),
      m_dstPortStart(dstPortStart),
      m_dstPortEnd(dstPortEnd),
      m_dstAddress(std::move(dstAddress)),
      m_dstPrefixLength(dstPrefixLength)
{
}

std::string FirewallInfo::getInterface() const
{
    switch (m_interface) {
    case FW_INTERFACE_PUBLIC:
        return "Public";
    case FW_INTERFACE_PRIVATE:
        return "Private";
    }
    // Reached for any stored value that matches no case; the permission and protocol getters fall
    // back the same way.
    return "Uknown";
}

std::string FirewallInfo::getPermission() const
{
    switch (m_permission) {
    case FW_PERMISSION_ALLOW:
        return "Allow";
    case FW_PERMISSION_DENY:
        return "Deny";
    }
    return "Uknown";
}

std::string FirewallInfo::getProtocol() const
{
    switch (m_protocol) {
    case FW_PROTOCOL_TCP:
        return "TCP";
    case FW_PROTOCOL_UDP:
        return "UDP";
    case FW_PROTOCOL_ICMP:
        return "ICMP";
    case FW_PROTOCOL_ANY:
        return "ANY";
    }
    return "UKNOWN";
}

std::string FirewallInfo::portRange(uint32_t start, uint32_t end)
{
    // Twelve bytes hold the longest range, "65535-65535" (11 characters), plus the terminator.
    // Equal ends, for example 443 and 443, give just "443".
    char buffer[12] = {};
    if (start == end)
        safe_snprintfA(buffer, sizeof(buffer), "%u", start);
    else
        safe_snprintfA(buffer, sizeof(buffer), "%u-%u", start, end);
    return buffer;
}

std::string FirewallInfo::getSrcPortRange() const
{
    return portRange(m_srcPortStart, m_srcPortEnd);
}

std::string FirewallInfo::getDstPortRange() const
{
    return portRange(m_dstPortStart, m_dstPortEnd);
}

std::string FirewallInfo::getDstAddr() const
{
    char prefix[8] = {};
    safe_snprintfA(prefix, sizeof(prefix), "/%u", m_dstPrefixLength);
    return m_dstAddress + prefix;
}

std::ostream& operator<<(std::ostream& out, const FirewallInfo& rule)
{
    out << rule.getInterface() << ' ' << rule.getPermission() << ' ' << rule.getProtocol() << ' '
        << rule.getSrcPortRange() << ' ' << rule.getDstAddr() << ' ' << rule.getDstPortRange() << ' ';
    return out;
}
