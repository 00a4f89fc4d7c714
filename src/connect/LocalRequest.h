// A request the connection manager answers itself: 0 a manual PKCS#12
// import from the enrolment certificate authority, 2 a certificate password.
// Still missing: its state and passwords (built with the certificate prompts).
#pragma once

#include <cstdint>

class LocalRequest {
public:
    enum RequestType : uint32_t {
        MANUAL_PKCS12_IMPORT = 0,
        CERTIFICATE_PASSWORD = 2,
    };

    explicit LocalRequest(RequestType type) : m_requestType(type) {}
    virtual ~LocalRequest() {}

    RequestType m_requestType;
};
