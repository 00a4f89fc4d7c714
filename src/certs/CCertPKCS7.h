// A certificates-only PKCS#7 bundle (signed-data without signers): the form
// in which a certificate chain travels as one DER blob. Owns one OpenSSL
// PKCS7 structure; all encoding is OpenSSL's. Codes are those of the
// CERTPKCS7_ module, 0 on success. One thread at a time.
#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <list>
#include <vector>

class CCertificate;

class CCertPKCS7 {
public:
    // An empty signed-data bundle.
    explicit CCertPKCS7(long& result);
    // Parses a DER bundle; nothing is held when the DER is empty or undecodable.
    CCertPKCS7(long& result, const std::vector<unsigned char>& der);
    // An empty bundle filled with the certificates, in list order.
    CCertPKCS7(long& result, const std::list<CCertificate*>& certificates);
    ~CCertPKCS7();

    CCertPKCS7(const CCertPKCS7&) = delete;
    CCertPKCS7& operator=(const CCertPKCS7&) = delete;

    // Drops the held structure and starts a new empty bundle.
    unsigned long Reset();

    // Appends in list order; null elements are passed over with a warning.
    unsigned long AddCertListToPKCS7(const std::list<CCertificate*>& certificates);
    unsigned long AddCertToPKCS7(CCertificate* certificate);
    unsigned long AddCertToPKCS7(unsigned int length, const unsigned char* der);
    // The bundle takes its own reference; the caller keeps its certificate.
    unsigned long AddCertToPKCS7(X509* certificate);

    // DER of the whole bundle.
    unsigned long GetPKCS7(std::vector<unsigned char>& der);
    // DER of each certificate in bundle order. A bundle whose certificates
    // field is absent gives CERTPKCS7_ERROR_NULL_POINTER.
    unsigned long GetDERCertList(std::list<std::vector<unsigned char>>& certificates);
    // The bundle's own certificate stack (may be null), valid while the
    // bundle is unchanged. stack must be null on entry.
    unsigned long GetX509Stack(STACK_OF(X509)*& stack);
    // A new stack of copies; the caller frees the stack and its certificates.
    unsigned long GetX509StackAlloc(STACK_OF(X509)*& stack);

private:
    unsigned long initPKCS7();

    PKCS7* m_pPKCS7;
};
