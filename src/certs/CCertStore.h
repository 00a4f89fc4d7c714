// The abstract certificate store. The keychain, PEM-folder and collective
// stores derive from it and implement the pure operations; the base carries
// the certificate pin list for the next server verification and the texts of
// the confirm-reason bits with their mapping to and from result codes.
//
// Results are CERTSTORE_ or CERTIFICATE_ codes, 0 on success. No lock: the
// collective store serialises the use of its stores. The static text helpers
// only read a map built before main and may run on any thread.
//
// A derived store that overrides OpenCertificate(length, der, ...) hides the
// search forms of the base; it brings them back with
// `using CCertStore::OpenCertificate;`.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "CertificateTypes.h"

class CCertificate;
class CCertNameList;

class CCertStore {
public:
    virtual ~CCertStore();
    CCertStore(const CCertStore&) = delete;
    CCertStore& operator=(const CCertStore&) = delete;

    // Appends the store's certificates of the type to the list; the caller
    // owns them (FreeCertList).
    virtual unsigned long Enumerate(eCertType type, std::list<CCertificate*>& certificates) = 0;
    // A new certificate of this store from DER, owned by the caller.
    virtual unsigned long OpenCertificate(unsigned int length, const unsigned char* der,
                                          CCertificate*& certificate) = 0;
    // The chain from the certificate itself towards the root, owned by the caller.
    virtual unsigned long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) = 0;
    // Keeps an intermediate certificate for the next verification.
    virtual unsigned long AddVerificationCertificate(unsigned int length, const unsigned char* der) = 0;
    // Verdict on a server certificate in the confirm-reason bits; allowConfirm:
    // the caller lets the user confirm name, date and usage failures.
    virtual unsigned long VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                  eCertContextID context, const char* hostName,
                                                  unsigned int& confirmReasons,
                                                  eCertVerifyRevocationType revocation, bool allowConfirm) = 0;
    virtual unsigned long ClearVerificationCertificates() = 0;
    // Imports a PKCS#12 container; text is handed through to the stores.
    virtual unsigned long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                                       const std::string& text, CCertificate*& certificate) = 0;
    // certificate may be null when the caller wants no object back.
    virtual unsigned long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                            eCertType type, CCertificate** certificate) = 0;
    virtual bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) = 0;
    virtual bool ExternalVerificationNeeded() = 0;
    // The base answers false and 0.
    virtual unsigned long GetSystemCertRevocationFlag(bool& flag);

    // The same as OpenCertificate, AddVerificationCertificate and
    // VerifyServerCertificate for a certificate already decoded (not null),
    // which the store may share but never changes. The base encodes it
    // (CERTSTORE_ERROR_PROVIDER_ERROR when that fails) and calls the DER form;
    // a store that overrides them saves decoding it again.
    virtual unsigned long OpenParsedCertificate(X509* x509, CCertificate*& certificate);
    virtual unsigned long AddParsedVerificationCertificate(X509* x509);
    virtual unsigned long VerifyParsedServerCertificate(X509* x509, eCertContextID context, const char* hostName,
                                                        unsigned int& confirmReasons,
                                                        eCertVerifyRevocationType revocation, bool allowConfirm);

    // The store-type bit of a concrete store (the mask of the collective store).
    unsigned int GetStoreType() const { return m_storeType; }

    // Replaces the pins checked during the next server verification (empty:
    // no pin check). Each entry is copied up to its first NUL character.
    void SetCertificatePinList(const std::list<std::string>& pins);
    // Destroys every certificate of the list (null entries tolerated), empties
    // it and returns how many entries it had.
    size_t FreeCertList(std::list<CCertificate*>& certificates) const;

    // Appends the client certificates that fit the filter and/or whose chain
    // holds an issuer of the list (at least one of the two is required): full
    // matches at the front, the last found first; certificates that lack a
    // key-usage or extended-key-usage extension the filter tolerates at the
    // back. Certificates already in result stay. 0 when one was kept (or
    // there was no candidate), else the last candidate's failing code.
    unsigned long GetCertificates(CERT_ENTRY* filter, CCertNameList* issuers, std::list<CCertificate*>& result);
    // The best match of the filter, owned by the caller;
    // CERTSTORE_ERROR_CERT_NOT_FOUND leaves certificate untouched.
    unsigned long OpenCertificate(CERT_ENTRY* filter, CCertificate*& certificate);
    // The first client certificate with this fingerprint, owned by the caller.
    unsigned long OpenCertificate(CERT_HASH* hash, CCertificate*& certificate);
    // The same by a hexadecimal fingerprint of at most 128 digits (an odd last
    // digit is ignored).
    unsigned long OpenCertificate(std::string thumbprint, CCertificate*& certificate, eHashAlg algorithm);
    // Whether the candidate's record passes the filter's hash, common-name and
    // subject-name conditions (empty or algorithm 0: no condition).
    static bool compareCertEntry(const CERT_ENTRY& filter, const CERT_ENTRY& candidate);
    // Algorithm, length and the first length bytes all equal.
    static bool compareCertHash(const CERT_HASH& first, const CERT_HASH& second);
    // Appends a DER certificate to a store's verification list unless an equal
    // one is there; CERTSTORE_ERROR_BAD_PARAMETER for an empty one.
    static unsigned long addVerificationCert(std::list<CERT_ODO>& certificates, unsigned int length,
                                             const unsigned char* der);
    // 0 when the issuer of a certificate of the chain is in the list,
    // CERTSTORE_ERROR_CERT_NOT_FOUND when none is, else the failing code.
    unsigned long certFromIssuerList(CCertificate* certificate, CCertNameList* issuers);

    // Texts of the confirm-reason bits, built on first call.
    static const std::map<unsigned int, std::string>& createCertErrorStringMap();
    // The confirm-reason bit of a result code; 0 for 0, 0x1 for a code without one.
    static unsigned int GetConfirmReasonFromStatusCode(long statusCode);
    // The result code that stands for a set of confirm-reason bits; 0 for none.
    static unsigned long GetStatusCodeFromConfirmReasons(unsigned int confirmReasons);
    // One text per set bit, lowest first. The first bit without a text ends
    // the list (logged); the texts are translated when translate is set or
    // when the list was cut short.
    static std::list<std::string> GetConfirmReasonStrings(unsigned int confirmReasons, bool translate);
    // The texts of the FIPS reasons among the bits (0x100, 0x1000, 0x2000), translated.
    static std::list<std::string> GetFIPSReasonStrings(unsigned int confirmReasons);
    // Logs the verdict: success for 0, else the list of reasons.
    static void LogConfirmReasonStrings(unsigned int confirmReasons, bool translate);

    static const std::map<unsigned int, std::string> sm_certErrorStringMap;

protected:
    // storeType: the store's bit, or the mask the collective store serves.
    explicit CCertStore(unsigned int storeType);

    unsigned int m_storeType;
    std::list<std::string> m_certificatePinList;
    bool m_revocationFlag;

private:
    // Enumerate(client certificates) into an empty list; a failure is logged
    // and leaves the list empty.
    unsigned long enumerateClientCertificates(std::list<CCertificate*>& candidates);
};
