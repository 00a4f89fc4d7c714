// The certificate object of the PEM-folder store: a certificate read from a
// PEM file, with, for a client certificate, its private key in a separate
// PEM key file that may be protected by a password.
//
// Server verification runs OpenSSL's chain verification with only the
// certificates given to SetTrusted as anchors (no system roots) and turns the
// confirmable findings into confirm-reason bits. Signing reads the key file
// anew for every signature; the key is never kept. A certificate without a
// key file reports certificate type 3 (server).
//
// Results are CERTIFICATE_ codes, 0 on success. One thread at a time per
// object; verifications of different objects may run at the same time.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <list>
#include <map>
#include <string>

#include "CCertificate.h"
#include "CManualLock.h"
#include "SecureString.h"

class CFileCertificate : public CCertificate {
public:
    // No certificate yet (Open it from DER); result is 0.
    CFileCertificate(long& result, unsigned int storeType);
    // Holds a copy of certificate; the caller keeps its own.
    CFileCertificate(long& result, unsigned int storeType, X509* certificate);
    // The same, remembering the certificate file and its key file (empty: none).
    CFileCertificate(long& result, unsigned int storeType, X509* certificate, std::string certificatePath,
                     std::string keyPath);
    ~CFileCertificate() override;

    using CCertificate::GetFingerprint;

    // BAD_PARAMETER for length 0 or null bytes.
    unsigned long Open(unsigned int length, const unsigned char* der) override;
    // Holds a reference to a decoded certificate (see COpenSSLCertificate::Share).
    unsigned long OpenShared(X509* certificate);
    // NOT_IMPLEMENTED: the PEM folders are never written.
    unsigned long DeleteFromStore() override;
    // The key file's password (wiped when replaced or released); null changes nothing.
    unsigned long SetPassword(const char* password) override;
    // Chain verification against the SetTrusted certificates, then the host
    // name (context 1), the pins and the FIPS policy. Confirmable findings
    // give VERIFY_CHAIN_POLICY_FAILED_ASKUSER with the bits in confirmReasons.
    // The trusted set is consumed: the next Verify needs a new SetTrusted.
    unsigned long Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                         unsigned int& confirmReasons) override;
    // An untrusted intermediate for chain building; DER that does not decode
    // is dropped with 0.
    unsigned long AddVerificationCert(unsigned int length, const unsigned char* der) override;
    // The same for a decoded certificate, shared; null is BAD_PARAMETER.
    unsigned long AddVerificationX509(X509* certificate);
    unsigned long GetProperties(CERT_PROPERTIES*& properties) const override;
    unsigned long GetCertType(eCertType& type) const override;
    unsigned int GetStoreType() const override;
    // padding 0: digest already padded to the key size; 1 PKCS#1 v1.5; 2 PSS.
    // EC signatures come out as raw r||s.
    unsigned long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                           unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    // One-shot hash and sign (PKCS#1 v1.5 for RSA, raw r||s for EC).
    unsigned long HashAndSignData(const unsigned char* data, unsigned int dataLength, unsigned char* signature,
                                  unsigned int& signatureLength, eHashAlg algorithm,
                                  eRSAPaddingType padding) override;
    unsigned long GetSubjectAltName(CSubjectAltName& names) const override;
    unsigned long GetCNList(std::list<std::string>& commonNames) const override;

    // The stack's certificates (shared, not copied) become the only trust
    // anchors of the next Verify; the caller keeps its stack.
    unsigned long SetTrusted(STACK_OF(X509)* trusted);
    // Whether this certificate (by SHA-1) is among the trusted certificates.
    bool isTrusted();
    // 0 when a certificate of the chain has a pin of the pin list,
    // VERIFY_CERT_PIN_CHECK_FAILED when none has.
    unsigned long verifyCertificatePinPolicy(STACK_OF(X509)* chain);
    // 0 when every certificate of the chain is FIPS compliant; flags gathers
    // the reason bits.
    unsigned long verifyFIPSPolicy(unsigned int& flags);
    // The key of the key file, checked against the certificate; the caller
    // frees it. BAD_PASSWORD when the password was asked for and did not fit.
    unsigned long getPrivateKey(EVP_PKEY*& key);

    // OpenSSL verification callback: records the confirmable findings of the
    // verification running on the context.
    static int verify_callback(int ok, X509_STORE_CTX* context);
    // OpenSSL PEM password callback; userData is the CFileCertificate.
    static int privateKeyPasswordCB(char* buffer, int size, int flag, void* userData);

private:
    unsigned int m_storeType;
    STACK_OF(X509)* m_verificationCerts;
    STACK_OF(X509)* m_trustedCerts;
    std::string m_keyPath;
    SecureString<std::string> m_password;
    bool m_passwordRequested;
    std::string m_certificatePath;

    static std::map<X509_STORE_CTX*, unsigned int> sm_confirmReasonsForCtx;
    static std::map<X509_STORE_CTX*, bool> sm_confirmLeafTrustedForCtx;
    static CManualLock sm_verificationLock;
};
