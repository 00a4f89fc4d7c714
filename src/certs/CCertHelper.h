// Facade through which the rest of the system uses the certificate stores.
// A helper holds one acquisition of the collective store for its store mask
// and user; every operation checks that it has the store and forwards to it.
// The helper's store mask and the pins given to it travel with each of its
// verifications and searches, so that helpers on different threads never see
// each other's settings. One helper belongs to one thread at a time; the
// collective store's lock serialises the store calls.
//
// Server verification outcome: 0 with no reason bits trusts the certificate;
// CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER with confirm bits lets
// the user decide; any other code refuses it.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <list>
#include <string>
#include <vector>

#include "CCollectiveCertStore.h"
#include "CInstanceSmartPtr.h"
#include "CertificateTypes.h"

class CCertificate;
class CCertNameList;
class CCertPKCS7;
class CHostLocator;

class CCertHelper {
public:
    // Acquires the collective store for the mask and user (context 0); result
    // is the acquisition's. A helper whose acquisition failed has no store
    // and refuses everything with CERTSTORE_ERROR_NOT_INITIALIZED.
    CCertHelper(long& result, unsigned int storeMask, const std::string& userName);
    ~CCertHelper();
    CCertHelper(const CCertHelper&) = delete;
    CCertHelper& operator=(const CCertHelper&) = delete;

    // ---- server side
    // Verifies the handshake's peer certificate (its untrusted chain helps
    // build the path) for the context and host. thumbprint receives the
    // peer's SHA-1 text once it could be opened. Only the stores in this
    // helper's mask and in verificationStoreMask are asked.
    unsigned long VerifyServerCertificate(const X509_STORE_CTX* storeContext, eCertContextID context,
                                          const char* host, std::string& thumbprint, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm,
                                          unsigned int verificationStoreMask);
    // The same for a chain given as PKCS#7 DER, an OpenSSL stack or a list
    // (the first certificate is the server's).
    unsigned long VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                          const char* host, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm,
                                          unsigned int verificationStoreMask);
    unsigned long VerifyServerCertificate(const STACK_OF(X509) * chain, eCertContextID context, const char* host,
                                          unsigned int& reasons, eCertVerifyRevocationType revocation,
                                          bool allowConfirm, unsigned int verificationStoreMask);
    unsigned long VerifyServerCertificate(const std::list<const X509*>& chain, eCertContextID context,
                                          const char* host, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm,
                                          unsigned int verificationStoreMask);
    // Hands the context's untrusted certificates (not the peer's) to the stores.
    unsigned long AddVerificationCerts(const X509_STORE_CTX* storeContext);
    unsigned long AddVerificationCert(unsigned int length, const unsigned char* der);
    // DER of a certificate in a new[] buffer the caller delete[]s.
    static unsigned long X509ToDER(X509* certificate, unsigned int& length, unsigned char*& der);
    // Fills a context with references to the list's certificates (first: the
    // certificate, rest: the untrusted chain), without an X509_STORE;
    // clearStoreCtx gives them back.
    static void initStoreCtx(const std::list<const X509*>& chain, X509_STORE_CTX* storeContext);
    static void clearStoreCtx(X509_STORE_CTX* storeContext);
    // Fingerprint text of the peer certificate (upper-case hexadecimal).
    unsigned long GetServerCertThumbprint(const X509_STORE_CTX* storeContext, eHashAlg algorithm,
                                          std::string& thumbprint);
    // 0 when the peer's fingerprint equals expected byte for byte, else
    // CERTSTORE_ERROR_HASH_MISMATCH.
    unsigned long CheckServerCertThumbprint(const X509_STORE_CTX* storeContext, const std::string& expected,
                                            eHashAlg algorithm);
    // The server's acceptable issuers; the caller owns the new list. Without
    // any, CERTSTORE_ERROR_NULL_POINTER and issuers untouched.
    unsigned long GetAcceptableIssuerList(const SSL* ssl, CCertNameList*& issuers);
    // Pins (SHA-512 of SubjectPublicKeyInfo, upper-case hex) checked by this
    // helper's following verifications in contexts 1 and 2.
    unsigned long SetCertificatePinList(const std::list<std::string>& pins) const;
    // Nothing to flush on this platform: 0.
    unsigned long FlushCachedCRLsIfNeeded(const std::list<const X509*>& chain, const std::string& host,
                                          unsigned int flags);
    unsigned long flushCachedCRL(const std::string& url);

    // ---- client side
    // Client certificates of the masked stores matching the filter and/or
    // issuers (every one when both are null); the list is emptied first.
    unsigned long GetClientCertificates(CERT_ENTRY* filter, CCertNameList* issuers,
                                        std::list<CCertificate*>& certificates, unsigned int storeMask);
    // Every certificate of the type whose store is in the mask;
    // CERTSTORE_ERROR_BAD_PARAMETER without a store.
    unsigned long Enumerate(eCertType type, std::list<CCertificate*>& certificates, unsigned int storeMask);
    // EC before RSA, longer keys first, then the later expiry first.
    void SortCertList(std::list<CCertificate*>& certificates);
    // The client certificate with this SHA-1 text (case matters), owned by the
    // caller; CERTIFICATE_ERROR_NO_SUCH_ENTRY when none.
    unsigned long OpenClientCertificate(const std::string& thumbprint, CCertificate*& certificate,
                                        unsigned int storeMask);
    unsigned long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& certificate);
    void FreeCertificates(std::list<CCertificate*>& certificates);
    unsigned long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain);
    // The certificate with its chain as PKCS#7 DER.
    unsigned long GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7);
    unsigned long GetCertPKCS7(CCertificate* certificate, std::vector<unsigned char>& pkcs7);
    unsigned long GetCertPKCS7(CCertificate* certificate, CCertPKCS7& pkcs7);
    // The handshake's peer certificate and its untrusted chain as PKCS#7; needs no store.
    unsigned long GetCertPKCS7(const X509_STORE_CTX* storeContext, std::vector<unsigned char>& pkcs7);
    // DER blobs of the client certificate's chain, the certificate first.
    unsigned long GetCertDERChain(const std::string& thumbprint, std::list<std::vector<unsigned char>>& chain,
                                  unsigned int storeMask);
    // The first certificate of a PKCS#7 chain / every one; need no store.
    unsigned long GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der);
    unsigned long GetCertificateChain(const std::vector<unsigned char>& pkcs7,
                                      std::list<std::vector<unsigned char>>& ders);
    unsigned long GetCertThumbprint(std::vector<unsigned char> der, std::string& thumbprint, eHashAlg algorithm);
    unsigned long GetCertThumbprintPKCS7(std::vector<unsigned char> pkcs7, std::string& thumbprint,
                                         eHashAlg algorithm);
    unsigned long DeleteCertificate(const std::string& thumbprint, unsigned int storeMask, const std::string& text);
    // password is not kept beyond the call.
    unsigned long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                               const std::string& text, CCertificate*& certificate, unsigned int storeMask);
    unsigned long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType type,
                                    unsigned int storeMask, CCertificate** certificate);
    bool FindCertInStore(const std::vector<unsigned char>& der, unsigned int storeMask, eCertType type);
    bool ExternalVerificationNeeded();
    // CRL distribution points of the peer certificate and its chain as host
    // locators (port 80 when the URL has none), without duplicates.
    unsigned long GetCertCDPsFromChain(const X509_STORE_CTX* storeContext, std::list<CHostLocator>& locations);
    unsigned long GetCertCDPsFromChain(const std::list<const X509*>& chain, std::list<CHostLocator>& locations);
    // Opens each certificate of the stack through the store, appending to list.
    unsigned long stackOfX509ToCertList(STACK_OF(X509) * stack, std::list<CCertificate*>& certificates);

private:
    CInstanceSmartPtr<CCollectiveCertStore> m_store;
    unsigned int m_storeMask;
    mutable std::list<std::string> m_pins;
};
