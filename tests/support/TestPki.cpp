/*
 * Builds a two-level test PKI once per process with CertBuilder: a root, an intermediate the root
 * signs, and a server certificate and RSA and EC client certificates issued by the intermediate.
 * issueServer issues further server certificates from the same intermediate. The constructor fills
 * members in order, so the intermediate and serverKey exist before issueServer is first called for
 * the default server certificate.
 */
#include "support/TestPki.h"

#include "support/CertBuilder.h"
#include "support/TestCertificates.h"

const TestPki& TestPki::get()
{
    // A function-local static is built on the first call, with initialisation made thread-safe by
    // C++11, and lives until the process ends.
    static const TestPki pki;
    return pki;
}

TestPki::TestPki()
{
    rootKey = MakeRsaKey(2048);
    // Validity is in seconds relative to now: from one day back for 10 * 365 days; the
    // intermediate gets 5 * 365 days.
    root = CertBuilder()
               .subject("CN", "Velmora Test Root CA")
               .extension("basicConstraints", "critical,CA:TRUE")
               .extension("keyUsage", "critical,keyCertSign,cRLSign")
               .extension("subjectKeyIdentifier", "hash")
               .validity(-86400, 10 * 365 * 86400L)
               .serial(100)
               .build(rootKey.get());
    interKey = MakeRsaKey(2048);
    inter = CertBuilder()
                .subject("CN", "Velmora Test Intermediate CA")
                .extension("basicConstraints", "critical,CA:TRUE")
                .extension("keyUsage", "critical,keyCertSign,cRLSign")
                .extension("subjectKeyIdentifier", "hash")
                .extension("authorityKeyIdentifier", "keyid")
                .validity(-86400, 5 * 365 * 86400L)
                .issuer(root.get(), rootKey.get())
                .serial(101)
                .build(interKey.get());
    serverKey = MakeRsaKey(2048);
    // The default server certificate is "localhost", valid from an hour back for one day, with
    // serverAuth.
    server = issueServer("localhost", -3600, 86400, "serverAuth", serverKey.get());
    clientKey = MakeRsaKey(2048);
    // Client certificates set no validity, so they take the builder's default.
    client = CertBuilder()
                 .subject("CN", "Test Client RSA")
                 .extension("keyUsage", "critical,digitalSignature")
                 .extension("extendedKeyUsage", "clientAuth")
                 .issuer(inter.get(), interKey.get())
                 .serial(300)
                 .build(clientKey.get());
    ecKey = MakeEcKey("P-256");
    ecClient = CertBuilder()
                   .subject("CN", "Test Client EC")
                   .extension("keyUsage", "critical,digitalSignature")
                   .extension("extendedKeyUsage", "clientAuth")
                   .issuer(inter.get(), interKey.get())
                   .serial(301)
                   .build(ecKey.get());
}

CertPtr TestPki::issueServer(const std::string& name, long from, long to, const std::string& eku, EVP_PKEY* key) const
{
    // One counter for every call in the process; pre-increment makes the first serial 1001, apart
    // from the CA serials 100 and 101 and the client serials 300 and 301.
    static long serial = 1000;
    CertBuilder builder;
    builder.subject("CN", name)
        .extension("keyUsage", "critical,digitalSignature,keyEncipherment")
        .extension("subjectAltName", "DNS:" + name + ",IP:127.0.0.1")
        .validity(from, to)
        .issuer(inter.get(), interKey.get())
        .serial(++serial);
    // An empty eku leaves out the extension entirely.
    if (!eku.empty()) {
        builder.extension("extendedKeyUsage", eku);
    }
    // A null key reuses serverKey, so several certificates can share one key.
    return builder.build(key != nullptr ? key : serverKey.get());
}
