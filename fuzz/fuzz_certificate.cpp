// links: vlmclient
// max-len: 8192
// Arbitrary bytes as a DER certificate, as it arrives from a gateway, a
// certificate store or a signed file: decoded, described, and checked
// against the matching rules, server names and pins the client applies.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <string>

#include "CCertDistName.h"
#include "CSubjectAltName.h"
#include "CVerifyServerName.h"
#include "COpenSSLCertificate.h"
#include "CertificateTypes.h"

namespace {

// Host names the certificate is matched against: a plain name, a two-label name, a local name, an
// IP literal and a text that is itself a wildcard.
const char* const kServerNames[] = {"vpn.corp.example", "a.b.example", "localhost", "127.0.0.1", "*.example"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs above 64 KiB are skipped; this also keeps the size within the unsigned int that Open
    // takes.
    if (size > 1 << 16)
        return 0;
    long rc = 0;
    // The constructor reports failure through rc, so rc is checked before Open; input that does
    // not decode ends the run early.
    COpenSSLCertificate certificate(rc);
    if (rc != 0 || certificate.Open(static_cast<unsigned int>(size), data) != 0)
        return 0;

    // GetProperties fills an allocated record that must go back through FreeProperties on the same
    // object.
    CERT_PROPERTIES* properties = nullptr;
    (void)certificate.GetProperties(properties);
    (void)certificate.FreeProperties(properties);
    // On success GetEntry hands over a new entry that the caller owns and deletes.
    CERT_ENTRY* entry = nullptr;
    if (certificate.GetEntry(entry) == 0)
        delete entry;
    for (eHashAlg algorithm : {HASH_ALG_SHA1, HASH_ALG_SHA256, HASH_ALG_SHA512}) {
        std::string text;
        (void)certificate.GetFingerprint(text, algorithm);
    }
    eCertType type;
    (void)certificate.GetCertType(type);
    (void)certificate.VerifyKeyUsage("DigitalSignature,KeyEncipherment");
    (void)certificate.VerifyExtKeyUsage("ServerAuth,ClientAuth,1.3.6.1.5.5.7.3.1");
    (void)certificate.VerifyDistName("CN=\"*vpn*\",O!\"x\",ISSUER-CN=\"Root\"");
    (void)certificate.VerifyTemplateIdentifier("1.2.3.4");
    (void)certificate.VerifySignDate(1700000000ull);
    unsigned int reasons = 0;
    (void)certificate.IsFIPSCompliant(reasons);
    std::list<std::string> usages;
    (void)certificate.GetEKUFromCert(usages);
    unsigned long keyUsages = 0;
    (void)certificate.GetKUFromCert(keyUsages);
    std::string algorithms;
    bool tls13 = false;
    eRSADigestFormat format;
    (void)certificate.GetClientSignCapabilities(algorithms, tls13, format);
    (void)certificate.AnalyzeForSecurityThreat();
    eCertKeyType keyType;
    unsigned int bits = 0, signatureSize = 0;
    (void)certificate.GetKeyInfo(keyType, bits, signatureSize);
    (void)certificate.VerifyUsagePolicy(CERT_CONTEXT_SSL_SERVER);
    (void)certificate.VerifyKeySize(2048);
    std::string pin, pinNames;
    (void)certificate.VerifyCertificatePinPolicy({"00"}, pin, pinNames);
    // Four bytes are passed, so the terminating NUL of the literal is not part of the signed data.
    static const unsigned char signed_[] = "data";
    static const unsigned char signature[64] = {};
    (void)certificate.VerifySignature(signed_, 4, signature, sizeof signature);
    (void)certificate.VerifyBufferSignature(signed_, 4, signature, sizeof signature);
    (void)certificate.ToString(0xFFFFFFFF);

    // The alt names and common-name list are filled here and then shared by every server-name
    // check below.
    CSubjectAltName altNames;
    std::list<std::string> commonNames;
    (void)certificate.GetSubjectAltName(altNames);
    (void)certificate.GetCNList(commonNames);
    for (const char* name : kServerNames)
        (void)CVerifyServerName::VerifyCertName(name, altNames, commonNames);
    // Each common name taken from the certificate acts as the pattern, compared with a fixed host.
    for (const std::string& name : commonNames)
        (void)CVerifyServerName::compareWildcardCertName("vpn.corp.example", name);

    // The issuer name object and the subject DER buffer are handed over only on success, so they
    // are freed only then; the buffer needs delete[].
    CCertDistName* issuer = nullptr;
    if (certificate.GetIssuerDistName(issuer) == 0)
        delete issuer;
    unsigned char* der = nullptr;
    unsigned int length = 0;
    if (certificate.GetSubjDistNameDERAlloc(length, der) == 0)
        delete[] der;
    return 0;
}
