// Test helper: a small PKI made at test time: a root CA, an intermediate CA
// and server certificates for the loopback name "localhost" issued by the
// intermediate, in good and in faulty variants.
#pragma once

#include <string>
#include <vector>

#include "TestCertificates.h"

struct TestPki {
    static constexpr const char* kHost = "localhost";

    TestPki()
    {
        rootKey = MakeEcKey("P-256");
        root = CertBuilder()
                   .subject("CN", "Velmora Test Root CA")
                   .extension("basicConstraints", "critical,CA:TRUE")
                   .extension("keyUsage", "critical,keyCertSign,cRLSign")
                   .validity(-86400 * 30, 86400 * 3650)
                   .build(rootKey.get());
        intermediateKey = MakeEcKey("P-256");
        intermediate = CertBuilder()
                           .subject("CN", "Velmora Test Intermediate CA")
                           .extension("basicConstraints", "critical,CA:TRUE")
                           .extension("keyUsage", "critical,keyCertSign,cRLSign")
                           .validity(-86400 * 30, 86400 * 3650)
                           .issuer(root.get(), rootKey.get())
                           .serial(2)
                           .build(intermediateKey.get());
        serverKey = MakeEcKey("P-256");
        server = serverBuilder().build(serverKey.get());
    }

    // A server certificate for localhost issued by the intermediate; tests
    // change what they need before build().
    CertBuilder serverBuilder(const std::string& extendedKeyUsage = "serverAuth",
                              const std::string& commonName = kHost) const
    {
        CertBuilder builder;
        builder.subject("CN", commonName)
            .extension("subjectAltName", "DNS:localhost,IP:127.0.0.1")
            .extension("keyUsage", "critical,digitalSignature")
            .extension("extendedKeyUsage", extendedKeyUsage)
            .validity(-86400, 86400 * 90)
            .issuer(intermediate.get(), intermediateKey.get())
            .serial(10);
        return builder;
    }

    std::vector<unsigned char> rootDer() const { return ToDer(root.get()); }
    std::vector<unsigned char> intermediateDer() const { return ToDer(intermediate.get()); }
    std::vector<unsigned char> serverDer() const { return ToDer(server.get()); }

    KeyPtr rootKey;
    CertPtr root;
    KeyPtr intermediateKey;
    CertPtr intermediate;
    KeyPtr serverKey;
    CertPtr server;
};
