// The certificate store over folders of PEM files. Store type 0x400 reads
// the user's "<home>/.quarn/certificates/", 0x800 the machine's
// "/opt/.quarn/certificates/". Below it: "client/" (each certificate with its
// key in "client/private/<base name>.key"), "ca/" (files of CA certificates)
// and "server/". Files end in ".pem" or ".crt" (any letter case).
//
// The store only reads: import, deletion and look-up are not offered. The
// CA folders (the user store also reads the machine's) are the only trust
// anchors of a server verification. The CA folders are kept in the PEM
// folder cache, which parses a file again only when it changed; the other
// folders are read afresh on every call.
// Results are CERTSTORE_ or CERTIFICATE_ codes, 0 on success. No lock: the
// collective store serialises the calls.
#pragma once

#include <openssl/x509.h>

#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "CCertStore.h"

class CFileCertificate;

class CFileCertStore : public CCertStore {
public:
    using CCertStore::OpenCertificate;

    // userName: the account whose home holds the user store (empty: the
    // calling user). result is 0, or CERTIFICATE_ERROR_PROVIDER_ERROR for a
    // store type other than 0x400 and 0x800.
    CFileCertStore(long& result, const std::string& userName, unsigned int storeType);
    ~CFileCertStore() override;

    // Appends the CFileCertificate objects of the type's folder (client
    // certificates only with their key file). CERTSTORE_ERROR_CERT_NOT_FOUND
    // when nothing was found; BAD_PARAMETER for type 4.
    unsigned long Enumerate(eCertType type, std::list<CCertificate*>& certificates) override;
    // A new CFileCertificate from DER, handed out also on failure (the caller deletes it).
    unsigned long OpenCertificate(unsigned int length, const unsigned char* der,
                                  CCertificate*& certificate) override;
    // The chain from the CA folders and the verification certificates, as new
    // CFileCertificate objects; chain must be empty.
    unsigned long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;
    // Keeps one copy of each intermediate; BAD_PARAMETER for no bytes.
    unsigned long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    // Verifies with the CA folders' certificates as the only anchors.
    unsigned long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                          const char* hostName, unsigned int& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm) override;
    unsigned long ClearVerificationCertificates() override;
    // Parsed forms: the decoded certificate is shared, not decoded again.
    unsigned long OpenParsedCertificate(X509* x509, CCertificate*& certificate) override;
    unsigned long AddParsedVerificationCertificate(X509* x509) override;
    unsigned long VerifyParsedServerCertificate(X509* x509, eCertContextID context, const char* hostName,
                                                unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                                bool allowConfirm) override;
    // CERTSTORE_ERROR_NOT_IMPLEMENTED.
    unsigned long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                               const std::string& text, CCertificate*& certificate) override;
    // CERTSTORE_ERROR_NOT_IMPLEMENTED.
    unsigned long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType type,
                                    CCertificate** certificate) override;
    // Always false.
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    // Always true.
    bool ExternalVerificationNeeded() override;

    // The absolute store folder, ending in "/".
    const std::string& GetStoreFolder() const { return m_storeFolder; }

    // Sets the store folder from the store type and the user name.
    unsigned long determineStoreLocation();
    // Walks the type's folders: certificate objects go to list, CA files
    // (type 1, with a stack) to stack. 0 when anything was found.
    unsigned long enumerateCert(std::list<CCertificate*>& list, STACK_OF(X509)* stack, eCertType type);
    // Pushes every certificate of a PEM file onto stack (which owns them).
    static unsigned long x509StackFromPEMFile(const std::string& path, STACK_OF(X509)* stack);
    // A new CFileCertificate from the first certificate of a PEM file.
    static unsigned long certObjFromPEMFile(const std::string& certificatePath, const std::string& keyPath,
                                            unsigned int storeType, CFileCertificate*& certificate);

private:
    // A new certificate of this store opened with `open`; handed out in
    // `certificate` (the caller's to delete) even when opening fails.
    unsigned long openWith(const std::function<unsigned long(CFileCertificate&)>& open, CCertificate*& certificate);
    // The verification: leaf decoded already, or null to decode der.
    unsigned long verifyServer(X509* leaf, unsigned int length, const unsigned char* der, eCertContextID context,
                               const char* hostName, unsigned int& confirmReasons);

    std::string m_userName;
    std::string m_storeFolder;
    std::list<CERT_ODO> m_verificationCerts;
    // Beside each record of m_verificationCerts, in the same order: the
    // certificate decoded when it was handed in decoded (owned), else null.
    std::vector<X509*> m_verificationX509;

    static const std::unordered_map<uint32_t, const char*> sm_certTypeFolders;
};
