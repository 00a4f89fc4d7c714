// One trusted HTTPS server of a profile's "TrustedHttpsServerList": the
// texts exactly as the profile gives them, unchecked.
#pragma once

#include <string>

class TrustedHttpsHost {
public:
    TrustedHttpsHost() = default;

    std::string m_Address;
    std::string m_Port;
    std::string m_CertificateHash;

    static const std::string TrustedHttpsServer;
    static const std::string Address;
    static const std::string Port;
    static const std::string CertificateHash;
};
