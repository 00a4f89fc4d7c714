// The certificate object of the keychain store: built on a keychain identity
// (certificate with private key: it signs, reports its signature algorithms
// and can be deleted from the keychain) or opened from DER / a certificate
// reference (it can be verified). Contents are read through m_pOSSLCert.
//
// Verify runs the keychain trust evaluation and turns its result and
// per-certificate status codes into confirm-reason bits; it answers 0 with
// the verdict in the bits, or VERIFY_CHAIN_POLICY_FAILED for a status code it
// does not know (never an acceptance). Signing goes through the keychain's
// key; the key bytes never reach this object.
//
// Results are CERTIFICATE_ codes, 0 on success. One thread at a time per object.
#pragma once

#include <list>
#include <string>

#include "CCertificate.h"
#include "Security.h"
#include "auto_cfref.h"

class CMacCertificate : public CCertificate {
public:
    // An empty object to be Opened; result 0.
    CMacCertificate(long& result, unsigned int storeType);
    // On an identity (one count taken); a null identity gives an empty object.
    CMacCertificate(long& result, unsigned int storeType, SecIdentityRef identity);
    // From a certificate reference: BAD_PARAMETER for null, PROVIDER_ERROR
    // when its DER cannot be copied, else Open's result.
    CMacCertificate(long& result, unsigned int storeType, SecCertificateRef certificate);
    ~CMacCertificate() override;

    using CCertificate::GetFingerprint;

    // NULL_POINTER for no bytes; PROVIDER_ERROR when the keychain layer refuses them.
    unsigned long Open(unsigned int length, const unsigned char* der) override;
    // Deletes the identity's certificate (and its key) from its keychain;
    // NULL_POINTER without an identity.
    unsigned long DeleteFromStore() override;
    // Nothing to do: keys are reached through the keychain. 0.
    unsigned long SetPassword(const char* password) override;
    // Trust evaluation for the context (1: TLS server with the host name);
    // checkRevocation decides whether failed revocation checks count. Adds
    // confirm-reason bits; NULL_POINTER without a certificate reference.
    unsigned long Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                         unsigned int& confirmReasons) override;
    // An intermediate offered to the chain building; BAD_PARAMETER for no bytes.
    unsigned long AddVerificationCert(unsigned int length, const unsigned char* der) override;
    // The TLS signature algorithms the identity's key offers.
    unsigned long GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13Capable,
                                            eRSADigestFormat& format) override;
    unsigned int GetStoreType() const override;
    // Signs a digest with the identity's key: RSA PKCS#1 v1.5 or PSS (the
    // keychain pads), ECDSA as raw r||s. A null buffer with length 0 asks
    // for the size (INSUFFICIENT_BUFFER).
    unsigned long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                           unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    // True exactly in the smart-card store.
    unsigned long FromSmartcard(bool& fromSmartcard) override;
    unsigned long GetSubjectAltName(CSubjectAltName& names) const override;
    unsigned long GetCNList(std::list<std::string>& commonNames) const override;

    // The certificate reference (null for identity objects); not retained.
    SecCertificateRef GetSecCertificateRef() const { return m_certificate; }
    SecIdentityRef GetSecIdentityRef() const { return m_identity; }

    unsigned long openOpenSSLCert(SecIdentityRef identity);
    // The TLS server policy naming host (context 1), the code-signing policy
    // (context 3) or the basic X.509 policy.
    unsigned long getSecurityPolicy(eCertContextID context, const char* host, auto_cfref<SecPolicyRef>& policy);
    // FIPS test of every certificate of the chain; adds reason bits.
    unsigned long verifyFIPSPolicy(CFArrayRef chain, unsigned int& reasons);
    // 0 when a certificate of the array has a pin of the pin list.
    unsigned long verifyCertificatePinPolicy(CFArrayRef certificates);
    // The keychain algorithm for the key and the hash and padding asked for.
    static unsigned long getKeyAlg(eCertKeyType type, unsigned int bits, eHashAlg algorithm,
                                   eRSAPaddingType padding, auto_cfref<CFStringRef>& keyAlgorithm);

private:
    // Verify's steps.
    // The certificate with the intermediates offered (in certificates, leaf
    // first) evaluated under the context's policy; PROVIDER_ERROR when the
    // keychain layer fails, else getSecurityPolicy's result.
    unsigned long evaluateTrust(eCertContextID context, const char* serverName,
                                auto_cfref<CFMutableArrayRef>& certificates, auto_cfref<SecTrustRef>& trust,
                                SecTrustResultType& result);
    // A result that may call for the user (confirm or recoverable failure):
    // adds the reasons of the overall status code and of each certificate,
    // and gives the chain built. VERIFY_CHAIN_POLICY_FAILED for a status code
    // it does not know, else 0.
    static unsigned long examineRecoverableFailure(SecTrustRef trust, SecTrustResultType result,
                                                   eCertContextID context, bool checkRevocation,
                                                   auto_cfref<CFArrayRef>& chain, unsigned int& confirmReasons);
    // Adds the reasons of the status bits and codes of count certificates;
    // VERIFY_CHAIN_POLICY_FAILED for a status code it does not know, else 0.
    static unsigned long examineEvidence(const CSSM_TP_APPLE_EVIDENCE_INFO* evidence, CFIndex count,
                                         bool checkRevocation, unsigned int& confirmReasons);

    unsigned int m_storeType;
    SecIdentityRef m_identity;
    SecCertificateRef m_certificate;
    CFMutableArrayRef m_verificationCerts;
};
