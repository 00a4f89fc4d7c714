// The API's certificate service. Still missing: server-certificate
// verification, certificate lists and imports; here only the deletion of a
// client certificate from the user's keychain.
#pragma once

#include <string>

class ApiCert {
public:
    ApiCert();
    virtual ~ApiCert();
    ApiCert(const ApiCert&) = delete;
    ApiCert& operator=(const ApiCert&) = delete;

    // Deletes the certificate with this SHA-1 thumbprint from the user
    // stores only. 0, CERTSTORE_ERROR_BAD_PARAMETER for an empty thumbprint,
    // CERTSTORE_ERROR_CERT_DELETE_FAILED when no store deleted it.
    unsigned long DeleteCertificate(const std::string& thumbprint);
};
