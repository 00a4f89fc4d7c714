// The API's certificate object, handed between the connection manager, the
// enrolment link and the API core. Still missing: the certificate it wraps
// and its queries.
#pragma once

class CertObj {
public:
    CertObj();
    virtual ~CertObj();
    CertObj(const CertObj&) = delete;
    CertObj& operator=(const CertObj&) = delete;
};
