// Address of a gateway, proxy, probe target or profile host: protocol, host
// (an IPv6 literal without brackets), optional port text and location (path
// with query and fragment). A plain value: copyable, comparable, no locks;
// one thread at a time. The four fields are open to the holders, which may
// replace the host text directly.
#pragma once

#include <cstdint>
#include <string>

class URL {
public:
    enum URL_PROTOCOL : uint32_t {
        PROTOCOL_HTTP = 0,
        PROTOCOL_HTTPS = 1,
        PROTOCOL_LDAP = 2,
        PROTOCOL_FILE = 3,
        PROTOCOL_UNSPECIFIED = 4,  // the text carried no "://"
        PROTOCOL_NONE = 5,         // no URL (fresh or cleared object)
    };

    // Protocol none, empty host and port, location "/".
    URL();
    // Parses text; result is 0 or the setURL code (a failure is logged with the text).
    URL(long& result, const std::string& text);
    // Parses text as operator=(text) does; the result is not reported.
    explicit URL(const std::string& text);
    URL(const URL& other) = default;
    URL& operator=(const URL& other) = default;
    // setURL, result dropped.
    URL& operator=(const std::string& text);
    ~URL();

    // 0, URL_ERROR_BAD_URL, URL_ERROR_BAD_URL_PORT or URL_ERROR_BAD_PROTOCOL.
    // A text starting with "/" replaces only the location. A failure leaves
    // the object cleared (protocol and location may already be set), never a
    // partial host.
    unsigned long setURL(const std::string& text);
    // A location starting with "/" replaces the current one; any other text
    // replaces what follows the last "/" of the current location.
    void setLocation(const std::string& location);
    // Port becomes the decimal text of the number.
    void setPort(unsigned short port);
    // Empties host and port, wipes the location, protocol none.
    void clear();

    // The host, in brackets when it is an IPv6 address.
    std::string getHostFragment() const;
    // Prefix of the given protocol, host fragment and ":" port when set;
    // empty for protocol none or no host.
    std::string getHostURL(URL_PROTOCOL protocol) const;
    // getHostURL followed by the location; empty when getHostURL is.
    std::string getURL(URL_PROTOCOL protocol) const;
    // getURL with the stored protocol.
    std::string getNetworkLocation() const;
    std::string getStoredURL() const;
    // getHostURL lower-cased, then the location unchanged.
    std::string getNormalizedURL(URL_PROTOCOL protocol) const;
    std::string getNormalizedStoredURL() const;
    // Host fragment and ":" port; without a port and with useDefaultPort,
    // the stored protocol's default port (http, https, ldap) when it has one.
    std::string getHostAndPort(bool useDefaultPort) const;

    // Index of the prefix text, compared lower-cased ("HTTPS://" gives 1,
    // "" gives 4); 5 when unknown.
    static URL_PROTOCOL MapStringToProtocol(const std::string& text);
    // Prefix text of a protocol; empty (logged) for a value out of range.
    static std::string MapProtocolToString(URL_PROTOCOL protocol);
    // Leading decimal number (read as atoi reads it) is 1 to 65535, or the
    // text is exactly "0".
    bool isValidPort(const std::string& port) const;

    // Same protocol, hosts equal ignoring case, ports and locations equal.
    bool operator==(const URL& other) const;

    URL_PROTOCOL m_protocol;
    std::string m_host;
    std::string m_port;
    std::string m_location;

private:
    static const char* const sm_ptstrProtocol[6];
    static const char* const sm_ptstrDefaultPort[3];
};
