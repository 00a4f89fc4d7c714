// The abstract certificate of the system. A concrete class (OpenSSL memory,
// keychain, PEM file) implements what depends on where the certificate lives;
// everything that only needs its contents is forwarded to the owned
// COpenSSLCertificate in m_pOSSLCert, and the base builds the texts shown or
// sent to the agent on top of those.
//
// Forwarding operations of an unopened object return
// CERTIFICATE_ERROR_NULL_POINTER. Results are CERTIFICATE_ codes, 0 on
// success; size queries and unmatched rules are not logged. No locks: one
// thread at a time per object.
#pragma once

#include <list>
#include <string>

#include "CertificateTypes.h"

class CCertDistName;
class CCertificateInfoTlv;
class COpenSSLCertificate;
class CSubjectAltName;

class CCertificate {
public:
    virtual ~CCertificate();
    CCertificate(const CCertificate&) = delete;
    CCertificate& operator=(const CCertificate&) = delete;

    // Loads the certificate from DER.
    virtual unsigned long Open(unsigned int length, const unsigned char* der) = 0;
    virtual unsigned long DeleteFromStore() = 0;
    virtual unsigned long SetPassword(const char* password) = 0;
    // Trust evaluation; the verdict lies in the confirm-reason bits.
    virtual unsigned long Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                                 unsigned int& confirmReasons) = 0;
    // Adds an intermediate certificate for chain building.
    virtual unsigned long AddVerificationCert(unsigned int length, const unsigned char* der) = 0;
    // Replaces m_pOSSLCert by a certificate decoded from der; null on failure.
    virtual unsigned long OpenOpenSSLCert(unsigned int length, const unsigned char* der);

    // Fixed-buffer DER getters: a null or short buffer gives
    // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER and the needed length.
    // The Alloc forms hand out an array the caller frees with delete[].
    virtual unsigned long GetCertDER(unsigned int& length, unsigned char* buffer) const;
    virtual unsigned long GetCertDERAlloc(unsigned int& length, unsigned char*& der) const;
    virtual unsigned long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const;
    virtual unsigned long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const;
    virtual unsigned long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const;
    virtual unsigned long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const;
    // properties must be null on entry; it is handed back with FreeProperties,
    // also after a failure (it may hold a partial record).
    virtual unsigned long GetProperties(CERT_PROPERTIES*& properties) const;
    virtual unsigned long FreeProperties(CERT_PROPERTIES*& properties) const;
    // A new entry owned by the caller (delete), with this object's store type.
    virtual unsigned long GetEntry(CERT_ENTRY*& entry) const;
    virtual unsigned long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const;
    virtual unsigned long GetCertType(eCertType& type) const;
    virtual unsigned long VerifySignature(const unsigned char* data, unsigned int dataLength,
                                          const unsigned char* signature, unsigned int signatureLength) const;
    virtual unsigned long VerifyKeyUsage(const char* filter) const;
    virtual unsigned long VerifyExtKeyUsage(const char* filter) const;
    virtual unsigned long VerifyDistName(const char* filter) const;
    virtual unsigned long VerifyTemplateIdentifier(const char* filter) const;
    // time in seconds since 1970 UTC.
    virtual unsigned long VerifySignDate(unsigned long long time) const;
    virtual unsigned long IsFIPSCompliant(unsigned int& reasons) const;
    virtual unsigned long GetEKUFromCert(std::list<std::string>& usages) const;
    virtual unsigned long GetKUFromCert(unsigned long& usages) const;
    // The TLS signature algorithms the key serves, ":"-joined.
    virtual unsigned long GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13Capable,
                                                    eRSADigestFormat& format);
    // The store-type bit.
    virtual unsigned int GetStoreType() const = 0;
    // Signs a digest with the private key; signatureLength is the capacity in
    // and the signature's length out (a null or short buffer: size query).
    virtual unsigned long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                                   unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) = 0;
    // Hashes data with algorithm (2 to 6) and signs the digest with PKCS#1 v1.5
    // padding; padding is not consulted. Size queries as SignHash.
    virtual unsigned long HashAndSignData(const unsigned char* data, unsigned int dataLength,
                                          unsigned char* signature, unsigned int& signatureLength,
                                          eHashAlg algorithm, eRSAPaddingType padding);
    virtual unsigned long DetermineFromSmartcard();
    virtual unsigned long FromSmartcard(bool& fromSmartcard);
    virtual std::string GetStoreTypeText();
    // Thumbprint, store type and smart-card flag of the agent's record.
    virtual unsigned long GetCertificateInfo(CCertificateInfoTlv& info);
    virtual unsigned long GetSubjectAltName(CSubjectAltName& names) const = 0;
    virtual unsigned long GetCNList(std::list<std::string>& commonNames) const = 0;
    // GetDetailStrings joined with ", ".
    virtual std::string ToString(unsigned int mask);
    // Labelled detail lines chosen by the mask bits.
    virtual std::list<std::string> GetDetailStrings(unsigned int mask);

    // A new CCertDistName of the issuer owned by the caller; null on failure.
    unsigned long GetIssuerDistName(CCertDistName*& name) const;
    // Fingerprint as upper-case hexadecimal, empty on failure.
    unsigned long GetFingerprint(std::string& text, eHashAlg algorithm) const;
    void SetCertificatePinList(const std::list<std::string>& pins);
    // Whether both objects hold the same X.509 certificate.
    bool IsX509Same(const CCertificate* other) const;
    // Appends name to a ":"-joined list.
    static void AddSigalgToList(const char* name, std::string& list);

protected:
    CCertificate();

    std::list<std::string> m_certificatePinList;
    COpenSSLCertificate* m_pOSSLCert;
};
