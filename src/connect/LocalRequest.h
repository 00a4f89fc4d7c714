// A request the connection manager answers itself instead of the gateway:
// 0 a manual PKCS#12 import of the certificate fetched from the enrolment
// certificate authority, 2 a certificate password. The manager holds at most
// one; its passwords are wiped when it is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "SecureString.h"

class LocalRequest {
public:
    enum RequestType : uint32_t {
        MANUAL_PKCS12_IMPORT = 0,
        CERTIFICATE_PASSWORD = 2,
    };

    // State 1, no data, both passwords empty.
    explicit LocalRequest(RequestType type)
        : m_state(1), m_requestType(type), m_pPkcs12Data(nullptr), m_pkcs12DataLength(0)
    {
    }
    virtual ~LocalRequest() {}

    LocalRequest(const LocalRequest&) = delete;
    LocalRequest& operator=(const LocalRequest&) = delete;

    // 1 when created; 0 once its password prompt has been shown.
    uint32_t m_state;
    RequestType m_requestType;
    // Borrowed from the connection record; not freed here.
    const unsigned char* m_pPkcs12Data;
    uint32_t m_pkcs12DataLength;
    SecureString<std::string> m_importPassword;
    SecureString<std::string> m_certStorePassword;
};
