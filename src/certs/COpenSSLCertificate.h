// A certificate held in OpenSSL memory: the worker behind every other
// certificate object, and the form of server certificates, their chains and
// signer certificates under verification. Store type 16 (OpenSSL).
//
// Empty until opened; every operation that needs the certificate fails with
// the code named in its comment when it is empty. Results are CERTIFICATE_
// codes. No locks: one thread at a time per object.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <string>

#include "CCertificate.h"

class CSubjectAltName;

class COpenSSLCertificate : public CCertificate {
public:
    // Selector of callDERFunction.
    enum eOSSLDERAllocFN { DER_CERTIFICATE = 0, DER_SUBJECT_NAME = 1, DER_ISSUER_NAME = 2 };

    // Empty object; initialises OpenSSL's crypto library. result is 0.
    explicit COpenSSLCertificate(long& result);
    // Holds a copy of certificate (the caller keeps its own); result is Open's.
    COpenSSLCertificate(X509* certificate, long& result);
    ~COpenSSLCertificate() override;

    using CCertificate::GetFingerprint;

    // Decodes DER; a failure leaves the object empty (PROVIDER_ERROR). A null
    // der is BAD_PARAMETER and keeps what is held.
    unsigned long Open(unsigned int length, const unsigned char* der) override;
    // Does nothing, 0.
    unsigned long SetPassword(const char* password) override;
    // Not offered here: CERTIFICATE_ERROR_NOT_IMPLEMENTED.
    unsigned long DeleteFromStore() override;
    unsigned long Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                         unsigned int& confirmReasons) override;
    unsigned long AddVerificationCert(unsigned int length, const unsigned char* der) override;
    unsigned long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                           unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;

    unsigned long GetCertDER(unsigned int& length, unsigned char* buffer) const override;
    unsigned long GetCertDERAlloc(unsigned int& length, unsigned char*& der) const override;
    unsigned long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const override;
    unsigned long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const override;
    unsigned long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const override;
    unsigned long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const override;
    unsigned long GetProperties(CERT_PROPERTIES*& properties) const override;
    unsigned long FreeProperties(CERT_PROPERTIES*& properties) const override;
    unsigned long GetEntry(CERT_ENTRY*& entry) const override;
    // MD5 is refused (BAD_PARAMETER) in FIPS or strict trust mode.
    unsigned long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const override;
    unsigned long GetCertType(eCertType& type) const override;
    // RSA PKCS#1 v1.5 (digest named by the signature) or raw r||s ECDSA
    // (digest by key size) over data.
    unsigned long VerifySignature(const unsigned char* data, unsigned int dataLength,
                                  const unsigned char* signature, unsigned int signatureLength) const override;
    unsigned long VerifyKeyUsage(const char* filter) const override;
    unsigned long VerifyExtKeyUsage(const char* filter) const override;
    unsigned long VerifyDistName(const char* filter) const override;
    unsigned long VerifyTemplateIdentifier(const char* filter) const override;
    // 0 when notBefore <= time <= notAfter, else INVALID_TIMESTAMP.
    unsigned long VerifySignDate(unsigned long long time) const override;
    // Adds confirm-reason bits 0x100, 0x1000, 0x2000; 0 whenever a certificate is held.
    unsigned long IsFIPSCompliant(unsigned int& reasons) const override;
    unsigned long GetEKUFromCert(std::list<std::string>& usages) const override;
    unsigned long GetKUFromCert(unsigned long& usages) const override;
    unsigned long GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13Capable,
                                            eRSADigestFormat& format) override;
    unsigned int GetStoreType() const override;
    unsigned long GetSubjectAltName(CSubjectAltName& names) const override;
    unsigned long GetCNList(std::list<std::string>& names) const override;

    // Holds a copy of certificate; null is BAD_PARAMETER.
    virtual unsigned long Open(const X509* certificate);
    // Holds a reference to certificate (no copy): the caller may free its
    // own, and neither changes it. null is BAD_PARAMETER.
    unsigned long Share(X509* certificate);
    // SHA-256 signature (DER, any key type OpenSSL verifies) over data.
    virtual unsigned long VerifyBufferSignature(const unsigned char* data, unsigned int dataLength,
                                                const unsigned char* signature, unsigned int signatureLength);
    // SECURITY_THREAT_DETECTED when the subject or a subjectAltName e-mail or
    // DNS name hides a NUL character.
    virtual unsigned long AnalyzeForSecurityThreat();

    // Key type, size in bits and largest signature in bytes; BAD_KEYTYPE for
    // keys other than RSA and EC.
    unsigned long GetKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& size) const;
    // The held X509, owned by this object (may be null).
    X509* GetX509Cert() const;
    // The key and extended key usages a server certificate needs for context
    // 1 (TLS) or 2 (IPsec); other contexts pass. VERIFY_POLICY_FAILED.
    unsigned long VerifyUsagePolicy(eCertContextID context);
    // pin receives this certificate's pin (SHA-512 of its SubjectPublicKeyInfo,
    // upper-case hex) and names its commonNames; VERIFY_CERT_PIN_CHECK_FAILED
    // when pins does not hold it.
    unsigned long VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pin,
                                             std::string& names);
    unsigned long VerifyKeySize(int minimumBits);
    unsigned long GetAltNameExtensions(CSubjectAltName& names) const;
    unsigned long processCRLDistributionPoint(const X509* certificate, CERT_PROPERTIES* properties) const;
    unsigned long verifySignature_RSA(const unsigned char* data, unsigned int dataLength,
                                      const unsigned char* signature, unsigned int signatureLength) const;
    unsigned long verifySignature_ECDSA(const unsigned char* data, unsigned int dataLength,
                                        const unsigned char* signature, unsigned int signatureLength,
                                        unsigned int keyBits) const;
    // Whether a NUL occurs before the last character.
    bool nullPrefixExists(ASN1_STRING* text);

    // The FIPS test on any certificate; a null one gives NULL_POINTER and 0x100.
    static unsigned long IsFIPSCompliant(X509* certificate, unsigned int& reasons);
    // OpenSSL fetches FIPS implementations by default.
    static bool InFipsMode();
    // Strict certificate trust is on.
    static bool InStrictMode();

private:
    unsigned long callDERFunction(eOSSLDERAllocFN selector, unsigned int& length, unsigned char* buffer) const;
    unsigned long nameDERAlloc(bool issuer, unsigned int& length, unsigned char*& der) const;

    X509* m_pX509;
    uint32_t m_storeType;
};
