// The certificate store over the keychains: store type 4 searches the user
// keychains, 0x2000 the system keychain, 0x100 the token (smart-card)
// identities and the dynamic keychains. It lists identities as
// CMacCertificate objects, opens certificates from DER, builds chains,
// verifies server certificates by the keychain trust evaluation, and imports
// PKCS#12 containers and certificates into the user's login keychain.
//
// Results are CERTSTORE_ codes or CERTIFICATE_ codes passed through, 0 on
// success. No lock: the collective store serialises the calls.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "CCertStore.h"
#include "Security.h"

class CMacCertStore : public CCertStore {
public:
    using CCertStore::OpenCertificate;

    // userName: the account whose login keychain receives imports (empty or
    // the calling account: the default keychain). result is 0, or
    // CERTSTORE_ERROR_PROVIDER_ERROR when the keychain layer did not start.
    CMacCertStore(long& result, const std::string& userName, unsigned int storeType);
    ~CMacCertStore() override;

    // Appends the identities of the store's keychains. 0 when any keychain
    // gave identities and none failed; the first failure of any keychain
    // otherwise; CERTSTORE_ERROR_CERT_NOT_FOUND when there was none.
    unsigned long Enumerate(eCertType type, std::list<CCertificate*>& certificates) override;
    // A new CMacCertificate from DER, owned by the caller; null on failure.
    unsigned long OpenCertificate(unsigned int length, const unsigned char* der,
                                  CCertificate*& certificate) override;
    // The chain the trust evaluation builds (whatever its verdict), leaf first.
    unsigned long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;
    // Keeps one copy of each intermediate; BAD_PARAMETER for no bytes.
    unsigned long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    // CMacCertificate::Verify with the intermediates and the pin list.
    unsigned long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                          const char* hostName, unsigned int& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm) override;
    unsigned long ClearVerificationCertificates() override;
    // Imports into the user keychain; certificate receives the identity
    // (owned by the caller; left as given when the container has none).
    // CERT_IMPORT_FAILED for a wrong password or a duplicate; UNEXPECTED in
    // the smart-card store.
    unsigned long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                               const std::string& text, CCertificate*& certificate) override;
    // Adds the certificate to the user keychain (already there: 0); certificate is not written.
    unsigned long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType type,
                                    CCertificate** certificate) override;
    // Whether the user keychain holds a certificate with exactly these bytes.
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    // Always true.
    bool ExternalVerificationNeeded() override;

    unsigned long enumCertsFromExternalTokens(std::list<CCertificate*>& certificates);
    unsigned long enumCertsFromKeychain(SecKeychainRef keychain, std::list<CCertificate*>& certificates);
    // The user's login keychain; the caller releases it (closeKeychain).
    unsigned long openUserKeychain(SecKeychainRef& keychain);
    static void closeKeychain(SecKeychainRef& keychain);
    // Keychain events do nothing here; 0.
    static OSStatus KeyChainStatusChangeNoticeCB(SecKeychainEvent event, SecKeychainCallbackInfo* info,
                                                 void* context);

private:
    unsigned long enumerateIdentities(CFDictionaryRef query, std::list<CCertificate*>& certificates,
                                      bool dropDuplicates);

    std::string m_userName;
    std::list<CERT_ODO> m_verificationCerts;
};
