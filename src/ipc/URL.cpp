/*
 * Parses URL text into protocol, host, port text and location, and rebuilds text from those parts.
 * setURL takes the scheme up to the first "://", then host and port up to the next "/" or the
 * query, and keeps the rest from that "/" as the location. The getters put the parts back together
 * through MapProtocolToString and getHostFragment, which puts brackets back around IPv6 hosts.
 * Both static tables are indexed by URL_PROTOCOL, so their order must follow the enum.
 */
#include "URL.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "CAppLog.h"
#include "CIPAddr.h"
#include "CStringUtils.h"
#include "ReturnCodes.h"
#include "SecureString.h"

// One entry per URL_PROTOCOL value, since MapStringToProtocol scans indexes 0 to 5; the empty
// entry at 4 matches first, so an empty prefix gives PROTOCOL_UNSPECIFIED and the loop never
// returns 5.
const char* const URL::sm_ptstrProtocol[6] = {"http://", "https://", "ldap://", "file://", "", ""};
// Indexed by protocols 0 to 2 only; getHostAndPort tests m_protocol <= PROTOCOL_LDAP before
// reading it.
const char* const URL::sm_ptstrDefaultPort[3] = {"80", "443", "389"};

URL::URL() : m_protocol(PROTOCOL_NONE), m_location("/") {}

URL::URL(long& result, const std::string& text) : m_protocol(PROTOCOL_NONE)
{
    result = static_cast<long>(setURL(text));
    if (result != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "URL::setURL", static_cast<unsigned int>(result), "parameter=%s",
                       CStringUtils::removeUserInfo(text).c_str());
    }
}

URL::URL(const std::string& text) : m_protocol(PROTOCOL_NONE)
{
    *this = text;
}

URL& URL::operator=(const std::string& text)
{
    setURL(text);
    return *this;
}

URL::~URL()
{
    clear();
}

void URL::clear()
{
    m_host.clear();
    m_port.clear();
    SecureString<std::string>::Reset(m_location);
    m_protocol = PROTOCOL_NONE;
}

URL::URL_PROTOCOL URL::MapStringToProtocol(const std::string& text)
{
    const std::string lower = CStringUtils::toLower(text);
    for (uint32_t i = 0; i <= PROTOCOL_NONE; ++i) {
        if (lower == CStringUtils::toLower(sm_ptstrProtocol[i]))
            return static_cast<URL_PROTOCOL>(i);
    }
    return PROTOCOL_NONE;
}

std::string URL::MapProtocolToString(URL_PROTOCOL protocol)
{
    // Values 4 and 5 pass and give the empty prefix, so an unspecified-protocol URL is rebuilt
    // without a scheme.
    if (protocol > PROTOCOL_NONE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid protocol %u", static_cast<unsigned>(protocol));
        return std::string();
    }
    return sm_ptstrProtocol[protocol];
}

bool URL::isValidPort(const std::string& port) const
{
    // "0" needs its own test because the range check starts at 1; "00" and "" read as 0 and are
    // refused.
    if (port == "0")
        return true;
    // Read as atoi does, but without its overflow: a long digit run saturates
    // and is refused.
    const long value = std::strtol(port.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

unsigned long URL::setURL(const std::string& text)
{
    // A relative reference returns before clear(), so protocol, host and port stay and the new
    // location is not checked.
    if (!text.empty() && text[0] == '/') {
        m_location = text;
        return 0;
    }
    clear();

    // The query is cut off only to find the scheme and the host; the location is later taken from
    // the full text, query included.
    const std::string base = text.substr(0, text.find('?'));
    size_t restStart = 0;
    const size_t scheme = base.find("://");
    if (scheme != std::string::npos) {
        restStart = scheme + 3;
        m_protocol = MapStringToProtocol(base.substr(0, restStart));
        if (m_protocol == PROTOCOL_NONE) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown protocol");
            return URL_ERROR_BAD_PROTOCOL;
        }
    } else {
        m_protocol = PROTOCOL_UNSPECIFIED;
    }
    if (text.size() <= restStart)
        return URL_ERROR_BAD_URL;

    // Host and port end at the first "/" after the scheme or at the query.
    std::string hostPort;
    const size_t slash = text.find('/', restStart);
    // min stops a "/" inside the query from ending the host early: for "host?a=/b" hostEnd is 4
    // and hostPort is "host".
    const size_t hostEnd = std::min(slash, base.size());
    if (restStart < hostEnd)
        hostPort = base.substr(restStart, hostEnd - restStart);
    if (slash != std::string::npos)
        m_location = text.substr(slash);

    std::string host = hostPort;
    std::string port;
    size_t splitAt = std::string::npos;
    const size_t bracket = hostPort.rfind(']');
    if (bracket == std::string::npos) {
        const size_t colon = hostPort.rfind(':');
        if (colon != std::string::npos) {
            if (CIPAddr::IsIPv6Address(hostPort.c_str())) {
                // An unbracketed literal is taken whole only when no
                // trailing group could be meant as a port.
                const size_t pair = hostPort.find("::");
                // "fe80::1" has its last colon right after "::" and is kept whole; "2001:db8::1:2"
                // is refused because "2" could be a port; a literal with no "::" is kept whole.
                if (pair != std::string::npos && colon != pair + 1) {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Ambiguous host part in URL %s",
                                  CStringUtils::removeUserInfo(text).c_str());
                    return URL_ERROR_BAD_URL;
                }
            } else {
                splitAt = colon;
            }
        }
    } else if (bracket + 1 < hostPort.size() && hostPort[bracket + 1] == ':') {
        // Only a colon right after "]" starts a port: "[::1]:8080" splits at index 5, while
        // "[::1]x" does not split and fails the bracket test below.
        splitAt = bracket + 1;
    }
    if (splitAt != std::string::npos) {
        port = hostPort.substr(splitAt + 1);
        if (!isValidPort(port))
            return URL_ERROR_BAD_URL_PORT;
        host = hostPort.substr(0, splitAt);
    }
    if (bracket != std::string::npos) {
        // This runs whether or not a port was split off, so what is left must be exactly one
        // bracketed IPv6 literal, which is stored without its brackets.
        if (host.size() < 2 || host.front() != '[' || host.back() != ']')
            return URL_ERROR_BAD_URL;
        host = host.substr(1, host.size() - 2);
        if (!CIPAddr::IsIPv6Address(host.c_str())) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Expected IPv6 address between brackets in URL %s",
                          CStringUtils::removeUserInfo(text).c_str());
            return URL_ERROR_BAD_URL;
        }
    }
    if (host.empty())
        return URL_ERROR_BAD_URL;
    m_host = host;
    m_port = port;
    return 0;
}

void URL::setLocation(const std::string& location)
{
    if (!location.empty() && location[0] == '/') {
        m_location = location;
        return;
    }
    // Relative replacement: location "/a/b.html" with "c.html" gives "/a/c.html"; when the current
    // location has no "/", the result is "/c.html".
    const size_t lastSlash = m_location.rfind('/');
    if (lastSlash == std::string::npos) {
        m_location = "/" + location;
        return;
    }
    m_location = m_location.substr(0, lastSlash + 1) + location;
}

void URL::setPort(unsigned short port)
{
    m_port = std::to_string(port);
}

std::string URL::getHostFragment() const
{
    if (CIPAddr::IsIPv6Address(m_host.c_str()))
        return "[" + m_host + "]";
    return m_host;
}

std::string URL::getHostURL(URL_PROTOCOL protocol) const
{
    if (protocol == PROTOCOL_NONE || m_host.empty())
        return std::string();
    std::string result = MapProtocolToString(protocol) + getHostFragment();
    if (!m_port.empty())
        result += ":" + m_port;
    return result;
}

std::string URL::getURL(URL_PROTOCOL protocol) const
{
    const std::string hostUrl = getHostURL(protocol);
    if (hostUrl.empty())
        return std::string();
    return hostUrl + m_location;
}

std::string URL::getNetworkLocation() const
{
    return getURL(m_protocol);
}

std::string URL::getStoredURL() const
{
    return getURL(m_protocol);
}

std::string URL::getNormalizedURL(URL_PROTOCOL protocol) const
{
    const std::string hostUrl = getHostURL(protocol);
    if (hostUrl.empty())
        return std::string();
    return CStringUtils::toLower(hostUrl) + m_location;
}

std::string URL::getNormalizedStoredURL() const
{
    return getNormalizedURL(m_protocol);
}

std::string URL::getHostAndPort(bool useDefaultPort) const
{
    if (!m_port.empty())
        return getHostFragment() + ":" + m_port;
    // Only protocols 0 to 2 have default ports: an https URL without a port gives "host:443",
    // while file, unspecified and none give the bare host.
    if (useDefaultPort && m_protocol <= PROTOCOL_LDAP)
        return getHostFragment() + ":" + sm_ptstrDefaultPort[m_protocol];
    return getHostFragment();
}

bool URL::operator==(const URL& other) const
{
    if (m_protocol != other.m_protocol || m_host.size() != other.m_host.size())
        return false;
    for (size_t i = 0; i < m_host.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(m_host[i])) !=
            std::tolower(static_cast<unsigned char>(other.m_host[i])))
            return false;
    }
    return m_port == other.m_port && m_location == other.m_location;
}
