// The process's one certificate store. It owns the concrete stores of the
// store types it was acquired for (user, system and smart-card keychains,
// user and machine PEM folders) and answers each store operation by asking
// them in turn; server verification first checks the certificate itself
// (name, dates, usage) and then walks the stores in a fixed priority order,
// merging their confirm-reason bits.
//
// Acquired through AcquireStore into a CInstanceSmartPtr, which releases it.
// Every operation may be called from any thread: one recursive instance lock
// serialises acquisition, release and every store operation. The store masks
// and pins of one operation travel with the call (the masked overloads), so
// that simultaneous callers cannot change each other's.
//
// A verification passes (0, no reason bits) only when some store it asked
// vouched for the certificate: a verification that asked no store, or whose
// stores answered nothing usable, is reported as untrusted.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "CCertStore.h"
#include "CInstanceSmartPtr.h"
#include "CManualLock.h"
#include "CertificateTypes.h"

class COpenSSLCertificate;

class CCollectiveCertStore : public CCertStore {
public:
    struct INSTANCE_INFO {
        CCollectiveCertStore* instance = nullptr;
        unsigned int count = 0;
        CCertStore* lockedStore = nullptr;  // handed out by GetCertStoreWithCollectiveLock
        CManualLock lock;
    };

    // Makes the concrete store of one store-type bit, owned by the caller;
    // result 0 on success.
    typedef std::function<CCertStore*(long& result, const std::string& userName, unsigned int type)> StoreFactory;

    // Fills an empty holder with the instance, creating it on first use and
    // opening the stores of the mask it lacks. CERTSTORE_ERROR_NO_STORE when
    // none of the mask's store types can be opened; the holder is then untouched.
    static unsigned long AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, unsigned int storeMask,
                                      const std::string& userName, eCertContextID context);
    // Called by the holder: one acquisition less; the last destroys the instance.
    void releaseInstance();

    // Test seam: stores are made by the factory instead of the keychain and
    // PEM-folder classes; an empty factory restores those. Only while no instance exists.
    static void SetStoreFactory(StoreFactory factory);

    // CCertStore slots. Enumerate(type 0) lists only stores of the client mask
    // of the enclosing masked call (every store otherwise).
    unsigned long Enumerate(eCertType type, std::list<CCertificate*>& certificates) override;
    using CCertStore::OpenCertificate;
    // The keychain user store alone when there is one, else the first store
    // that opens it; CERTSTORE_ERROR_CERT_NOT_FOUND without stores.
    unsigned long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& certificate) override;
    // The longest chain any store builds; the output belongs to the caller.
    unsigned long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;
    // Hands an intermediate to every store (self-signed ones are dropped).
    unsigned long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    // Asks the stores allowed for the context (the mask of the latest
    // acquisition for it, else for context 0) with the pins set last.
    unsigned long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                          const char* hostName, unsigned int& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm) override;
    unsigned long ClearVerificationCertificates() override;
    // Not implemented: use the form with a store mask.
    unsigned long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                               const std::string& text, CCertificate*& certificate) override;
    unsigned long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType type,
                                    CCertificate** certificate) override;
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    bool ExternalVerificationNeeded() override;
    // Always false and 0.
    unsigned long GetSystemCertRevocationFlag(bool& flag) override;
    // The parsed slots: as the DER forms above, handing the decoded
    // certificate down to the stores instead of DER.
    unsigned long OpenParsedCertificate(X509* x509, CCertificate*& certificate) override;
    unsigned long AddParsedVerificationCertificate(X509* x509) override;
    unsigned long VerifyParsedServerCertificate(X509* x509, eCertContextID context, const char* hostName,
                                                unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                                bool allowConfirm) override;

    // Server verification with the caller's own masks and pins: only stores
    // whose bit is in allowedStores and in verificationStores are asked.
    // Returns 0 with no reason bits when trusted, else a code and the bits
    // (confirm bits: the user may accept; refuse bits: refused).
    unsigned long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                          const char* hostName, unsigned int& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm,
                                          unsigned int allowedStores, unsigned int verificationStores,
                                          const std::list<std::string>& pins);
    // The same for a decoded certificate (not null), shared with the stores.
    unsigned long VerifyParsedServerCertificate(X509* x509, eCertContextID context, const char* hostName,
                                                unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                                bool allowConfirm, unsigned int allowedStores,
                                                unsigned int verificationStores, const std::list<std::string>& pins);
    // Client certificates of the stores in clientStoreMask matching the filter
    // and/or issuers (CCertStore::GetCertificates), under the instance lock.
    unsigned long GetCertificates(CERT_ENTRY* filter, CCertNameList* issuers, std::list<CCertificate*>& certificates,
                                  unsigned int clientStoreMask = CERT_STORE_ALL);
    // Enumerate restricted to the stores in clientStoreMask for client certificates.
    unsigned long Enumerate(eCertType type, std::list<CCertificate*>& certificates, unsigned int clientStoreMask);
    // Deletes the client certificate with this SHA-1 thumbprint from every
    // store of the mask; 0 when at least one deletion succeeded.
    unsigned long DeleteCertificate(const std::string& thumbprint, unsigned int mask, const std::string& unused);
    // Imports into the importable stores of the mask (root CAs stripped
    // first); the keychain's certificate is preferred as the one handed out.
    unsigned long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                               const std::string& text, CCertificate*& certificate, unsigned int mask);
    unsigned long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, unsigned int mask,
                                    eCertType type, CCertificate** certificate);
    bool FindCertInStore(const std::vector<unsigned char>& der, unsigned int mask, eCertType type);
    // Hands out the store of the type with the instance lock held for the
    // caller until ReleaseCollectiveLock; one store at a time.
    unsigned long GetCertStoreWithCollectiveLock(unsigned int type, CCertStore*& store);
    unsigned long ReleaseCollectiveLock(const CCertStore* store);

    unsigned long OpenStores(unsigned int mask, const std::string& userName);
    unsigned long addMacStore(const std::string& userName, unsigned int type);
    unsigned long addFileStore(const std::string& userName, unsigned int type);
    bool haveStore(unsigned int type);

    // The store types in verification order.
    static const std::list<unsigned int>& priorityList();

private:
    CCollectiveCertStore(long& result, unsigned int mask, const std::string& userName);

    // The store mask of the context (else of context 0); false, logged, when none.
    static bool allowedStoresFor(eCertContextID context, unsigned int& allowedStores);
    // Under the instance lock: the first certificate that `open` opens in a
    // store (only in the keychain when there is one); else the last failure.
    unsigned long openInStores(const std::function<unsigned long(CCertStore&, CCertificate*&)>& open,
                               CCertificate*& certificate);
    // Unless x509 is self-signed: under the instance lock, `add` for every
    // store, a failure logged with loggedLength; the last store's result.
    unsigned long addToStoresUnlessSelfSigned(X509* x509, const std::function<unsigned long(CCertStore&)>& add,
                                              int loggedLength);
    // Under the instance lock: checks the context and calls `verify` with the
    // context's allowed stores and the store's pins.
    unsigned long verifyWithDefaults(
        eCertContextID context, unsigned int& confirmReasons,
        const std::function<unsigned long(unsigned int, const std::list<std::string>&)>& verify);
    // Under the instance lock: checks the context, opens a certificate with
    // `open` (a failure is CERT_CONFIRM_NOT_FIPS_COMPLIANT) and verifies it.
    unsigned long verifyWith(const std::function<unsigned long(COpenSSLCertificate&)>& open, bool parsed,
                             unsigned int length, const unsigned char* der, eCertContextID context,
                             const char* hostName, unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                             bool allowConfirm, unsigned int allowedStores, unsigned int verificationStores,
                             const std::list<std::string>& pins);
    // The verification after the certificate was opened; the stores get the
    // decoded certificate when parsed, else the DER.
    unsigned long verifyOpened(COpenSSLCertificate& certificate, bool parsed, unsigned int length,
                               const unsigned char* der, eCertContextID context, const char* hostName,
                               unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                               bool allowConfirm, unsigned int allowedStores, unsigned int verificationStores,
                               const std::list<std::string>& pins);
    ~CCollectiveCertStore() override;

    unsigned long addStore(const std::string& userName, unsigned int type, bool keychain);
    unsigned long enumerateLocked(eCertType type, std::list<CCertificate*>& certificates);
    void logStore(unsigned int type);
    unsigned long filterCertTypes(eCertType type, std::list<CCertificate*>& certificates);
    unsigned long filterFIPS(std::list<CCertificate*>& certificates);

    static INSTANCE_INFO sm_InstanceInfo;
    static std::map<eCertContextID, unsigned int> sm_ContextIdToAllowedStoresMap;

    std::list<CCertStore*> m_stores;
    std::list<unsigned int> m_priorityList;
    // Client mask of the masked call running under the instance lock.
    unsigned int m_clientCertStoreMask;
};
