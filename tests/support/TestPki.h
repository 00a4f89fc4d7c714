// A small PKI made once per process: a root CA, an intermediate CA below it,
// a server certificate for "localhost" / 127.0.0.1 and RSA and EC client
// certificates below the intermediate.
#pragma once

#include <string>

#include "support/CertPointers.h"

struct TestPki {
    KeyPtr rootKey;
    CertPtr root;
    KeyPtr interKey;
    CertPtr inter;
    KeyPtr serverKey;
    CertPtr server;
    KeyPtr clientKey;
    CertPtr client;
    KeyPtr ecKey;
    CertPtr ecClient;

    // The process's PKI, made at the first call.
    static const TestPki& get();
    // A server certificate from the intermediate for name with the validity
    // (relative to now) and extended key usage ("" for none).
    CertPtr issueServer(const std::string& name, long from, long to, const std::string& eku = "serverAuth",
                        EVP_PKEY* key = nullptr) const;

private:
    TestPki();
};
