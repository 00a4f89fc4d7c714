// The connection manager's certificate service: one helper over the stores
// the local policy allows for the logged-in user. Lists and ranks the usable
// client certificates as CertObj objects, verifies the gateway's certificate
// with the profile's pins, imports and finds server certificates the user
// chose to trust, and removes the certificates of a store group from a list.
// Used by one thread at a time. An object whose helper could not be made
// stays uninitialised and refuses its operations.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

// Store groups as masks of store-type bits: the machine's stores, the same
// without its smart-card store, and the user's stores.
constexpr uint32_t CERT_STORE_MACHINE_MASK =
    CERT_STORE_MSCAPI_MACHINE | CERT_STORE_MSCAPI_SCARD_MACHINE | CERT_STORE_FILE_MACHINE | CERT_STORE_MAC_SYSTEM;
constexpr uint32_t CERT_STORE_MACHINE_NO_SMARTCARD_MASK = CERT_STORE_MACHINE_MASK & ~CERT_STORE_MSCAPI_SCARD_MACHINE;
constexpr uint32_t CERT_STORE_USER_MASK = CERT_STORE_MSCAPI_USER | CERT_STORE_MAC | CERT_STORE_NSS |
                                          CERT_STORE_MSCAPI_SCARD_USER | CERT_STORE_MAC_SCARD |
                                          CERT_STORE_APPLE_SSLVPN | CERT_STORE_FILE_USER | CERT_STORE_SNAK |
                                          CERT_STORE_WINAPP | CERT_STORE_YUBIKEY;

class CCertHelper;
class CCertificate;
class CCertNameList;
class CertObj;

class ApiCert {
public:
    // Opens the stores (OpenCertStore).
    ApiCert();
    virtual ~ApiCert();
    ApiCert(const ApiCert&) = delete;
    ApiCert& operator=(const ApiCert&) = delete;

    void OpenCertStore();
    // The user name of the process's real user id; "" when unknown.
    static std::string getUserName();
    // Frees the last listing.
    void deleteCertList();

    // Lists the usable client certificates of the store group ("System",
    // "Login", "All") matching the filter and issuers, ranked; the result
    // replaces the previous listing. The returned lists share the objects,
    // which stay valid until the next listing or the destruction.
    void getCertList(CERT_ENTRY* filter, CCertNameList* issuers, const std::string& storeGroup,
                     ConnectProtocolType protocol, USER_AUTH_METHOD authMethod, bool machineOnly);
    std::list<CertObj*> getCertList(CERT_ENTRY* filter, const std::string& storeGroup, ConnectProtocolType protocol,
                                    USER_AUTH_METHOD authMethod, bool machineOnly);
    std::list<CertObj*> getCertList(const std::string& storeGroup);
    std::list<CertObj*> getCertList(std::string ignored, const std::string& storeGroup);

    // GLOBAL_ERROR_NOT_IMPLEMENTED.
    unsigned long PromptUserToSelectCert(CertObj*& chosen);
    // Whether an object of the last listing has exactly this thumbprint.
    bool isClientThumbprintValid(std::string thumbprint);

    // Verifies the PKCS#7 chain for the context and host in the user's
    // keychain; contexts 1 and 2 use the profile's pins for the host.
    // 0 with no reason bits: trusted.
    unsigned long VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                          const char* host, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm);
    unsigned long GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der);
    unsigned long GetFingerprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& thumbprint,
                                      eHashAlg hash);
    unsigned long GetFingerprint(const std::vector<unsigned char>& der, std::string& thumbprint, eHashAlg hash);
    // Deletes from the user stores only.
    unsigned long DeleteCertificate(const std::string& thumbprint);
    unsigned long GetCertPKCS7(std::string thumbprint, std::vector<unsigned char>& pkcs7);
    // Imports an accepted server certificate into the import store.
    unsigned long ImportServerCert(const std::vector<unsigned char>& der);
    bool FindServerCert(const std::vector<unsigned char>& der);
    // Removes from certs the objects of the group ("Machine", "User", "All");
    // CERTIFICATE_ERROR_BAD_PARAMETER for another name.
    unsigned long RemoveCertOfType(const std::string& group, std::list<CertObj*>& certs);

    static const std::list<unsigned int> sm_serverCertImportStoreList;

private:
    CCertHelper* m_pCertHelper;
    std::list<CertObj*> m_certObjects;
    std::list<CCertificate*> m_clientCertificates;
    unsigned int m_serverCertImportStore;
    unsigned int m_serverCertFindStores;
};
