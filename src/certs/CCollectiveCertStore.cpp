/*
 * Keeps one process-wide, reference-counted certificate store that fronts a list of keychain and
 * file stores and passes each request on to them. AcquireStore creates the instance or opens more
 * stores on it, and records the store mask given for each context; releaseInstance drops a
 * reference and deletes the instance with the last one. Listing, opening, import, lookup and
 * deletion walk m_stores in the order the stores were opened. Server verification instead walks
 * them in a fixed priority order and merges the confirm reasons each one reports. One static lock
 * serialises all of this and is taken again by nested calls, and GetCertStoreWithCollectiveLock
 * can keep it held for a caller until ReleaseCollectiveLock.
 */
#include "CCollectiveCertStore.h"

#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "CAppLog.h"
#include "CCertPKCS12OpenSSL.h"
#include "CCertificate.h"
#include "CFileCertStore.h"
#include "CMacCertStore.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificate.h"
#include "ReturnCodes.h"


// Logging shorthands; the return-code forms cast the code to unsigned int for VLM_LOG_RC.
#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_W(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_I(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))
#define LOG_RC_W(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(rc))

// The shared instance pointer, its acquisition count, the store currently handed out under the
// collective lock, and the lock that guards all three.
CCollectiveCertStore::INSTANCE_INFO CCollectiveCertStore::sm_InstanceInfo;
// Store mask each context was last acquired with. allowedStoresFor reads it during verification,
// and it is emptied when the last reference is released.
std::map<eCertContextID, unsigned int> CCollectiveCertStore::sm_ContextIdToAllowedStoresMap;

namespace {

typedef std::lock_guard<CManualLock> Guard;


// Function-local static, so the factory exists before first use. An empty factory means addStore
// builds the concrete keychain or file store itself.
CCollectiveCertStore::StoreFactory& storeFactory()
{
    static CCollectiveCertStore::StoreFactory factory;
    return factory;
}

// Codes after which a store's verdict ends the walk.
bool isRefusal(unsigned long code)
{
    switch (code) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED:
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE:
    case CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED:
    case CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_MALFORMED:
    case CERTIFICATE_ERROR_VERIFY_SIGNATURE:
    case CERTIFICATE_ERROR_VERIFY_INVALID_NAME:
    case CERTIFICATE_ERROR_VERIFY_INVALID_POLICY:
        return true;
    default:
        return false;
    }
}

// Findings the user may confirm: the walk goes on to the next store.
bool isConfirmable(unsigned long code)
{
    switch (code) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
        return true;
    default:
        // A whole contiguous range of OCSP codes also counts as confirmable. This relies on those
        // codes being numbered consecutively between the two bounds.
        return code >= CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT &&
               code <= CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR;
    }
}

// A temporary OpenSSL certificate over DER; rc holds the first failure.
std::unique_ptr<COpenSSLCertificate> openTemporary(unsigned int length, const unsigned char* der, unsigned long& rc,
                                                   bool& constructed)
{
    long result = 0;
    std::unique_ptr<COpenSSLCertificate> certificate(new COpenSSLCertificate(result));
    // Reports whether the object itself was built, as opposed to the DER parse failing afterwards.
    constructed = (result == 0);
    if (result != 0) {
        LOG_RC_E("COpenSSLCertificate", result);
        rc = static_cast<unsigned long>(result);
        return nullptr;
    }
    // Only reached when construction succeeded. rc then carries the parse result, and the object
    // is discarded on failure.
    rc = certificate->Open(length, der);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::Open", rc);
        return nullptr;
    }
    return certificate;
}

}  // namespace

// ------------------------------------------------------------ instance

unsigned long CCollectiveCertStore::AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder,
                                                 unsigned int storeMask, const std::string& userName,
                                                 eCertContextID context)
{
    // Everything below, including OpenStores and the map update, runs under the shared lock.
    // Nested calls take that same lock again.
    Guard guard(sm_InstanceInfo.lock);
    if (sm_InstanceInfo.instance != nullptr) {
        // A live instance with a zero count breaks the invariant that every live instance has at
        // least one holder, so nothing is changed.
        if (sm_InstanceInfo.count == 0) {
            LOG_E("Attempt to acquire a collective cert store instance that already exists but with a zero "
                  "acquisition count");
            return CERTSTORE_ERROR_UNEXPECTED;
        }
        // Acquiring again adds any stores in the new mask that are not yet open. Already-open
        // types are skipped, so repeating a mask succeeds.
        unsigned long rc = sm_InstanceInfo.instance->OpenStores(storeMask, userName);
        if (rc != 0) {
            LOG_RC_E("CCollectiveCertStore::OpenStores", rc);
            return rc;
        }
    } else {
        // A fresh instance starts from zero references. The increment below makes it one.
        sm_InstanceInfo.count = 0;
        long result = 0;
        CCollectiveCertStore* created = new CCollectiveCertStore(result, storeMask, userName);
        if (result != 0) {
            LOG_RC_E("CCollectiveCertStore", result);
            // The constructor reports failure through result, and the half-built object is deleted
            // here rather than published.
            delete created;
            return static_cast<unsigned long>(result);
        }
        sm_InstanceInfo.instance = created;
    }
    // Count the new reference before the holder gives back one it may hold,
    // so that re-acquiring through a full holder keeps the instance alive.
    ++sm_InstanceInfo.count;
    holder.reset(sm_InstanceInfo.instance);

    // Only informational. The latest mask for a context always replaces the earlier one.
    auto entry = sm_ContextIdToAllowedStoresMap.find(context);
    if (entry != sm_ContextIdToAllowedStoresMap.end() && entry->second != storeMask) {
        LOG_I("Changing cert stores for context ID %d from 0x%x to 0x%x", static_cast<int>(context), entry->second,
              storeMask);
    }
    sm_ContextIdToAllowedStoresMap[context] = storeMask;
    return 0;
}

// Called when a holder lets go of its reference. The instance deletes itself when the count runs
// out.
void CCollectiveCertStore::releaseInstance()
{
    Guard guard(sm_InstanceInfo.lock);
    // An object that is not the registered instance is deleted without touching the count or the
    // map.
    if (this != sm_InstanceInfo.instance) {
        LOG_W("Releasing a collective cert store instance that does not match the instance pointer");
        delete this;
        return;
    }
    // Other holders remain, so only the count drops. For example, a count of 3 becomes 2 and the
    // object lives on.
    if (sm_InstanceInfo.count > 1) {
        --sm_InstanceInfo.count;
        return;
    }
    // A count of 0 or 1 both end here. Zero breaks the invariant and is logged, but the instance
    // is still torn down.
    if (sm_InstanceInfo.count == 0) {
        LOG_E("Releasing a collective cert store instance with an acquisition count of zero");
    }
    // Unpublish before deleting, so a later AcquireStore builds a new instance and the per-context
    // masks start empty.
    sm_InstanceInfo.instance = nullptr;
    sm_InstanceInfo.count = 0;
    sm_ContextIdToAllowedStoresMap.clear();
    delete this;
}

// Replaces the store factory under the lock. Only stores opened afterwards are built by it.
void CCollectiveCertStore::SetStoreFactory(StoreFactory factory)
{
    Guard guard(sm_InstanceInfo.lock);
    storeFactory() = std::move(factory);
}

const std::list<unsigned int>& CCollectiveCertStore::priorityList()
{
    // Order in which verifyOpened consults store types. Earlier entries are asked first and can
    // end the walk before later ones run.
    static const std::list<unsigned int> order = {
        CERT_STORE_MSCAPI_USER, CERT_STORE_MSCAPI_SCARD_USER, CERT_STORE_MSCAPI_MACHINE,
        CERT_STORE_MSCAPI_SCARD_MACHINE, CERT_STORE_MAC, CERT_STORE_MAC_SYSTEM, CERT_STORE_MAC_SCARD,
        CERT_STORE_FILE_USER, CERT_STORE_FILE_MACHINE, CERT_STORE_NSS, CERT_STORE_APPLE_SSLVPN,
        CERT_STORE_WINAPP, CERT_STORE_OSSL, CERT_STORE_OSSL_PKCS12, CERT_STORE_SNAK, CERT_STORE_YUBIKEY};
    return order;
}

// Opens the stores in mask. On failure it returns through result without copying the priority
// list, and AcquireStore then deletes the object.
CCollectiveCertStore::CCollectiveCertStore(long& result, unsigned int mask, const std::string& userName)
    : CCertStore(mask), m_clientCertStoreMask(CERT_STORE_ALL)
{
    unsigned long rc = OpenStores(mask, userName);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::OpenStores", rc);
        result = static_cast<long>(rc);
        return;
    }
    m_priorityList = priorityList();
    result = 0;
}

// Deletes every owned store. If one of them is the store handed out under the collective lock,
// that record is cleared so it cannot be matched later.
CCollectiveCertStore::~CCollectiveCertStore()
{
    for (CCertStore* store : m_stores) {
        if (store == sm_InstanceInfo.lockedStore) {
            sm_InstanceInfo.lockedStore = nullptr;
        }
        delete store;
    }
    m_stores.clear();
}

// ------------------------------------------------------------ stores

unsigned long CCollectiveCertStore::OpenStores(unsigned int mask, const std::string& userName)
{
    // Only these five store types can be opened here; other bits in mask are ignored. Their order
    // sets the order of m_stores, which the listing and import walks follow.
    Guard guard(sm_InstanceInfo.lock);
    struct Kind {
        unsigned int type;
        bool keychain;
    };
    static const Kind kinds[] = {{CERT_STORE_MAC_SCARD, true},
                                 {CERT_STORE_MAC, true},
                                 {CERT_STORE_MAC_SYSTEM, true},
                                 {CERT_STORE_FILE_USER, false},
                                 {CERT_STORE_FILE_MACHINE, false}};
    bool any = false;
    for (const Kind& kind : kinds) {
        if ((mask & kind.type) == 0) {
            continue;
        }
        // A store that fails to open is logged and skipped, so one failing type does not stop the
        // rest.
        unsigned long rc = kind.keychain ? addMacStore(userName, kind.type) : addFileStore(userName, kind.type);
        if (rc != 0) {
            LOG_RC_W(kind.keychain ? "CCollectiveCertStore::addMacStore" : "CCollectiveCertStore::addFileStore", rc);
            continue;
        }
        any = true;
    }
    // Succeeds when at least one type is open or already present. A mask containing none of the
    // five types answers CERTSTORE_ERROR_NO_STORE.
    return any ? 0 : CERTSTORE_ERROR_NO_STORE;
}

unsigned long CCollectiveCertStore::addMacStore(const std::string& userName, unsigned int type)
{
    return addStore(userName, type, true);
}

unsigned long CCollectiveCertStore::addFileStore(const std::string& userName, unsigned int type)
{
    return addStore(userName, type, false);
}

// Builds and appends one store of type. A type that is already open is reported as success without
// building another, so each type appears at most once.
unsigned long CCollectiveCertStore::addStore(const std::string& userName, unsigned int type, bool keychain)
{
    Guard guard(sm_InstanceInfo.lock);
    if (haveStore(type)) {
        return 0;
    }
    const char* name = keychain ? "CMacCertStore::CMacCertStore" : "CFileCertStore::CFileCertStore";
    long result = 0;
    CCertStore* store = nullptr;
    // A set factory takes precedence over both concrete store classes.
    if (storeFactory()) {
        store = storeFactory()(result, userName, type);
    } else if (keychain) {
        store = new CMacCertStore(result, userName, type);
    } else {
        store = new CFileCertStore(result, userName, type);
    }
    // A factory that returns null without reporting an error is still treated as a failure.
    // Deleting a null store is harmless.
    if (store == nullptr && result == 0) {
        result = CERTSTORE_ERROR_NO_STORE;
    }
    if (result != 0) {
        LOG_RC_E(name, result);
        delete store;
        return static_cast<unsigned long>(result);
    }
    m_stores.push_back(store);
    return 0;
}

// Matches the exact store type, not overlapping bits.
bool CCollectiveCertStore::haveStore(unsigned int type)
{
    Guard guard(sm_InstanceInfo.lock);
    for (CCertStore* store : m_stores) {
        if (store != nullptr && store->GetStoreType() == type) {
            return true;
        }
    }
    return false;
}

void CCollectiveCertStore::logStore(unsigned int type)
{
    // Nothing is formatted or written unless verbose certificate logging is on. A non-empty
    // component name signals that it is.
    const std::string component = CAppLog::IsLogVerboseMessage(kCertificateComponent, 1);
    if (component.empty()) {
        return;
    }
    static const struct {
        unsigned int bit;
        const char* text;
    } names[] = {{CERT_STORE_MSCAPI_USER, "CERT_STORE_MSCAPI_USER (%u)"},
                 {CERT_STORE_MSCAPI_MACHINE, "CERT_STORE_MSCAPI_MACHINE (%u)"},
                 {CERT_STORE_MAC, "CERT_STORE_MAC (%u)"},
                 {CERT_STORE_NSS, "CERT_STORE_NSS (%u)"},
                 {CERT_STORE_OSSL, "CERT_STORE_OSSL (%u)"},
                 {CERT_STORE_OSSL_PKCS12, "CERT_STORE_OSSL_PKCS12 (%u)"},
                 {CERT_STORE_MSCAPI_SCARD_USER, "CERT_STORE_MSCAPI_SCARD_USER (%u)"},
                 {CERT_STORE_MSCAPI_SCARD_MACHINE, "CERT_STORE_MSCAPI_SCARD_MACHINE (%u)"},
                 {CERT_STORE_MAC_SCARD, "CERT_STORE_MAC_SCARD (%u)"},
                 {CERT_STORE_MAC_SYSTEM, "CERT_STORE_MAC_SYSTEM (%u)"},
                 {CERT_STORE_APPLE_SSLVPN, "CERT_STORE_APPLE_SSLVPN (%u)"},
                 {CERT_STORE_FILE_USER, "CERT_STORE_FILE_USER (%u)"},
                 {CERT_STORE_FILE_MACHINE, "CERT_STORE_FILE_MACHINE (%u)"},
                 {CERT_STORE_SNAK, "CERT_STORE_SNAK (%u)"},
                 {CERT_STORE_YUBIKEY, "CERT_STORE_YUBIKEY (%u)"},
                 {CERT_STORE_WINAPP, "CERT_STORE_WINAPP (%u)"}};
    const char* text = "other (%u)";
    // The first row whose bit overlaps type wins. A type matching no row is logged as "other".
    for (const auto& name : names) {
        if (type & name.bit) {
            text = name.text;
            break;
        }
    }
    // Each format plus a 32-bit decimal number fits in 64 bytes. snprintf truncates anything
    // longer.
    char line[64];
    snprintf(line, sizeof(line), text, type);
    CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component, 1, "%s",
                               line);
}

// ------------------------------------------------------------ listing

unsigned long CCollectiveCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certificates)
{
    // The unmasked form filters client certificates by whatever m_clientCertStoreMask currently
    // holds. That is CERT_STORE_ALL unless a masked caller has it set.
    Guard guard(sm_InstanceInfo.lock);
    return enumerateLocked(type, certificates);
}

unsigned long CCollectiveCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certificates,
                                              unsigned int clientStoreMask)
{
    Guard guard(sm_InstanceInfo.lock);
    // Temporarily narrows which stores supply client certificates, then restores the previous mask
    // so later calls are unaffected.
    const unsigned int saved = m_clientCertStoreMask;
    m_clientCertStoreMask = clientStoreMask;
    unsigned long rc = enumerateLocked(type, certificates);
    m_clientCertStoreMask = saved;
    return rc;
}

unsigned long CCollectiveCertStore::GetCertificates(CERT_ENTRY* filter, CCertNameList* issuers,
                                                    std::list<CCertificate*>& certificates,
                                                    unsigned int clientStoreMask)
{
    // The lock is held across the whole search, whose Enumerate and
    // GetCertChain calls take it again and read the client mask set here.
    Guard guard(sm_InstanceInfo.lock);
    // The mask is swapped for the duration of the base search so that its nested Enumerate calls
    // see it.
    const unsigned int saved = m_clientCertStoreMask;
    m_clientCertStoreMask = clientStoreMask;
    unsigned long rc = CCertStore::GetCertificates(filter, issuers, certificates);
    m_clientCertStoreMask = saved;
    return rc;
}

// Appends every store's certificates to one list, then filters that list. The caller owns the
// certificates left in it.
unsigned long CCollectiveCertStore::enumerateLocked(eCertType type, std::list<CCertificate*>& certificates)
{
    // Stays CERTSTORE_ERROR_CERT_NOT_FOUND when there are no stores or every store fails. A single
    // store answering 0 or not-found makes the result 0.
    unsigned long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertStore* store : m_stores) {
        if (store == nullptr) {
            continue;
        }
        // The client mask only restricts client certificates. Other certificate types come from
        // every store.
        if (type == CERT_TYPE_CLIENT && (store->GetStoreType() & m_clientCertStoreMask) == 0) {
            LOG_I("Ignoring the store (%u) for client certificates.", store->GetStoreType());
            continue;
        }
        logStore(store->GetStoreType());
        unsigned long rc = store->Enumerate(type, certificates);
        // Not-found counts as success here because an empty store is not an error. Stores that do
        // not implement listing are skipped silently.
        if (rc == 0 || rc == CERTSTORE_ERROR_CERT_NOT_FOUND) {
            result = 0;
        } else if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CCertStore::Enumerate", static_cast<unsigned int>(rc),
                           "Cert store type: %i, cert type: %i", static_cast<int>(store->GetStoreType()),
                           static_cast<int>(type));
        }
    }
    // Both filters delete what they remove, and their return codes do not change the result.
    filterCertTypes(type, certificates);
    filterFIPS(certificates);
    return result;
}

// Keeps only certificates whose properties report exactly type. Null entries are left in place.
unsigned long CCollectiveCertStore::filterCertTypes(eCertType type, std::list<CCertificate*>& certificates)
{
    for (auto it = certificates.begin(); it != certificates.end();) {
        CCertificate* certificate = *it;
        if (certificate == nullptr) {
            ++it;
            continue;
        }
        CERT_PROPERTIES* properties = nullptr;
        unsigned long rc = certificate->GetProperties(properties);
        // A key type the properties cannot describe removes the certificate rather than failing
        // the whole filter.
        if (rc == CERTIFICATE_ERROR_BAD_KEYTYPE) {
            delete certificate;
            it = certificates.erase(it);
            continue;
        }
        // Any other failure stops filtering at once. Entries already passed stay filtered, and
        // later entries stay unfiltered.
        if (rc != 0) {
            LOG_RC_E("CCertificate::GetProperties", rc);
            return rc;
        }
        // The type is read before FreeProperties releases the properties.
        const bool keep = properties->certType == type;
        certificate->FreeProperties(properties);
        if (keep) {
            ++it;
        } else {
            delete certificate;
            it = certificates.erase(it);
        }
    }
    return 0;
}

// Does nothing outside FIPS mode.
unsigned long CCollectiveCertStore::filterFIPS(std::list<CCertificate*>& certificates)
{
    if (!COpenSSLCertificate::InFipsMode()) {
        return 0;
    }
    LOG_I("Filtering FIPS compliant client certificates");
    for (auto it = certificates.begin(); it != certificates.end();) {
        unsigned int reasons = 0;
        // Null entries are kept. A certificate is removed when the compliance query fails or flags
        // it as not FIPS compliant.
        if (*it == nullptr || ((*it)->IsFIPSCompliant(reasons) == 0 && (reasons & CERT_CONFIRM_NOT_FIPS_COMPLIANT) == 0)) {
            ++it;
            continue;
        }
        delete *it;
        it = certificates.erase(it);
    }
    LOG_I("Filtering FIPS compliant certificates complete");
    return 0;
}

// ------------------------------------------------------------ opening and chains

unsigned long CCollectiveCertStore::OpenCertificate(unsigned int length, const unsigned char* der,
                                                    CCertificate*& certificate)
{
    // An empty or null DER is rejected before the lock is taken or any store is asked.
    if (der == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return openInStores(
        [&](CCertStore& store, CCertificate*& opened) { return store.OpenCertificate(length, der, opened); },
        certificate);
}

unsigned long CCollectiveCertStore::OpenParsedCertificate(X509* x509, CCertificate*& certificate)
{
    if (x509 == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return openInStores(
        [&](CCertStore& store, CCertificate*& opened) { return store.OpenParsedCertificate(x509, opened); },
        certificate);
}

// Tries the eligible stores in order and hands over the first certificate opened successfully.
// certificate is left unchanged when every store fails.
unsigned long CCollectiveCertStore::openInStores(
    const std::function<unsigned long(CCertStore&, CCertificate*&)>& open, CCertificate*& certificate)
{
    Guard guard(sm_InstanceInfo.lock);
    // With a keychain store present, only that store is tried. File stores then play no part in
    // opening certificates.
    const bool keychainOnly = haveStore(CERT_STORE_MAC);
    // The returned code is that of the last store tried, or not-found when no store was eligible.
    unsigned long rc = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertStore* store : m_stores) {
        if (store == nullptr || (keychainOnly && store->GetStoreType() != CERT_STORE_MAC)) {
            continue;
        }
        CCertificate* opened = nullptr;
        rc = open(*store, opened);
        if (rc == 0) {
            certificate = opened;
            return 0;
        }
        delete opened;  // some stores hand out an object also on failure
        LOG_RC_W("CCertStore::OpenCertificate", rc);
    }
    return rc;
}

// Asks every store for the chain and keeps the longest successful one. On a tie, the earlier
// store's chain wins.
unsigned long CCollectiveCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain)
{
    Guard guard(sm_InstanceInfo.lock);
    chain.clear();
    unsigned long rc = 0;
    for (CCertStore* store : m_stores) {
        if (store == nullptr) {
            continue;
        }
        std::list<CCertificate*> candidate;
        rc = store->GetCertChain(certificate, candidate);
        // The chain being replaced is freed and the losing candidate is freed below, so only the
        // returned chain survives.
        if (rc == 0 && candidate.size() > chain.size()) {
            FreeCertList(chain);
            chain.swap(candidate);
        } else {
            FreeCertList(candidate);
        }
    }
    // This is the last store's code. It can be nonzero while chain holds a longer chain from an
    // earlier store.
    return rc;
}

// ------------------------------------------------------------ verification

unsigned long CCollectiveCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    // The DER is parsed only to test whether the certificate is self-signed. The stores still
    // receive the raw bytes.
    unsigned long rc = 0;
    bool constructed = false;
    std::unique_ptr<COpenSSLCertificate> certificate = openTemporary(length, der, rc, constructed);
    if (!certificate) {
        return rc;
    }
    // The logged length is the DER size the caller gave.
    return addToStoresUnlessSelfSigned(
        certificate->GetX509Cert(), [&](CCertStore& store) { return store.AddVerificationCertificate(length, der); },
        static_cast<int>(length));
}

unsigned long CCollectiveCertStore::AddParsedVerificationCertificate(X509* x509)
{
    return addToStoresUnlessSelfSigned(
        x509, [&](CCertStore& store) { return store.AddParsedVerificationCertificate(x509); },
        i2d_X509(x509, nullptr));
}

// Hands the certificate to every store unless it is self-signed. Self-signed certificates are
// accepted with 0 and never reach a store.
unsigned long CCollectiveCertStore::addToStoresUnlessSelfSigned(X509* x509,
                                                                const std::function<unsigned long(CCertStore&)>& add,
                                                                int loggedLength)
{
    bool selfSigned = false;
    unsigned long rc = COpenSSLCertUtils::IsSelfSigned(x509, selfSigned);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::IsSelfSigned", rc);
        return rc;
    }
    if (selfSigned) {
        return 0;
    }
    Guard guard(sm_InstanceInfo.lock);
    for (CCertStore* store : m_stores) {
        if (store == nullptr) {
            continue;
        }
        rc = add(*store);
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CCertStore::AddVerificationCertificate",
                           static_cast<unsigned int>(rc), "length : %d", loggedLength);
        }
    }
    // This is the code of the last store asked. A failure in an earlier store is logged but can be
    // masked by a later success.
    return rc;
}

unsigned long CCollectiveCertStore::ClearVerificationCertificates()
{
    // Locked, unlike the other store walks that only read: another thread
    // may be adding a store to the list.
    Guard guard(sm_InstanceInfo.lock);
    // Keeps the last real failure. Stores that do not implement clearing do not count as failing.
    unsigned long result = 0;
    for (CCertStore* store : m_stores) {
        if (store == nullptr) {
            continue;
        }
        unsigned long rc = store->ClearVerificationCertificates();
        if (rc != 0 && rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            LOG_RC_W("CCertStore::ClearVerificationCertificates", rc);
            result = rc;
        }
    }
    return result;
}

// Falls back to the mask recorded for CERT_CONTEXT_ANY when the context has none of its own. The
// caller holds the lock.
bool CCollectiveCertStore::allowedStoresFor(eCertContextID context, unsigned int& allowedStores)
{
    auto entry = sm_ContextIdToAllowedStoresMap.find(context);
    if (entry == sm_ContextIdToAllowedStoresMap.end()) {
        entry = sm_ContextIdToAllowedStoresMap.find(CERT_CONTEXT_ANY);
    }
    if (entry == sm_ContextIdToAllowedStoresMap.end()) {
        LOG_E("No store type defined for context ID %d", static_cast<int>(context));
        return false;
    }
    allowedStores = entry->second;
    return true;
}

unsigned long CCollectiveCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                            eCertContextID context, const char* hostName,
                                                            unsigned int& confirmReasons,
                                                            eCertVerifyRevocationType revocation, bool allowConfirm)
{
    // The short forms fill in the context's allowed stores, every verification store, and the
    // instance's pin list, then call the full overload.
    return verifyWithDefaults(context, confirmReasons,
                              [&](unsigned int allowedStores, const std::list<std::string>& pins) {
                                  return VerifyServerCertificate(length, der, context, hostName, confirmReasons,
                                                                 revocation, allowConfirm, allowedStores,
                                                                 CERT_STORE_ALL, pins);
                              });
}

unsigned long CCollectiveCertStore::VerifyParsedServerCertificate(X509* x509, eCertContextID context,
                                                                  const char* hostName, unsigned int& confirmReasons,
                                                                  eCertVerifyRevocationType revocation,
                                                                  bool allowConfirm)
{
    return verifyWithDefaults(context, confirmReasons,
                              [&](unsigned int allowedStores, const std::list<std::string>& pins) {
                                  return VerifyParsedServerCertificate(x509, context, hostName, confirmReasons,
                                                                       revocation, allowConfirm, allowedStores,
                                                                       CERT_STORE_ALL, pins);
                              });
}

unsigned long CCollectiveCertStore::verifyWithDefaults(
    eCertContextID context, unsigned int& confirmReasons,
    const std::function<unsigned long(unsigned int, const std::list<std::string>&)>& verify)
{
    Guard guard(sm_InstanceInfo.lock);
    // Cleared first, so every early error return leaves no stale reasons.
    confirmReasons = 0;
    if (context == CERT_CONTEXT_ANY) {
        LOG_E("CERT_CONTEXT_ANY is not supported for verification.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned int allowedStores = 0;
    if (!allowedStoresFor(context, allowedStores)) {
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // Without a mask of its own the caller asks every store it is allowed.
    const std::list<std::string> pins = m_certificatePinList;
    return verify(allowedStores, pins);
}

unsigned long CCollectiveCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                            eCertContextID context, const char* hostName,
                                                            unsigned int& confirmReasons,
                                                            eCertVerifyRevocationType revocation, bool allowConfirm,
                                                            unsigned int allowedStores,
                                                            unsigned int verificationStores,
                                                            const std::list<std::string>& pins)
{
    // The DER form has each store re-parse the bytes. The parsed form passes the already-built
    // X509, so no DER is kept.
    return verifyWith([&](COpenSSLCertificate& certificate) { return certificate.Open(length, der); }, false, length,
                      der, context, hostName, confirmReasons, revocation, allowConfirm, allowedStores,
                      verificationStores, pins);
}

unsigned long CCollectiveCertStore::VerifyParsedServerCertificate(X509* x509, eCertContextID context,
                                                                  const char* hostName, unsigned int& confirmReasons,
                                                                  eCertVerifyRevocationType revocation,
                                                                  bool allowConfirm, unsigned int allowedStores,
                                                                  unsigned int verificationStores,
                                                                  const std::list<std::string>& pins)
{
    return verifyWith([&](COpenSSLCertificate& certificate) { return certificate.Share(x509); }, true, 0, nullptr,
                      context, hostName, confirmReasons, revocation, allowConfirm, allowedStores, verificationStores,
                      pins);
}

// Builds a local OpenSSL certificate from the caller's input, then runs the shared checks in
// verifyOpened.
unsigned long CCollectiveCertStore::verifyWith(const std::function<unsigned long(COpenSSLCertificate&)>& open,
                                               bool parsed, unsigned int length, const unsigned char* der,
                                               eCertContextID context, const char* hostName,
                                               unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                               bool allowConfirm, unsigned int allowedStores,
                                               unsigned int verificationStores, const std::list<std::string>& pins)
{
    Guard guard(sm_InstanceInfo.lock);
    confirmReasons = 0;
    // Checked again here because the full overloads can be called directly, bypassing
    // verifyWithDefaults.
    if (context == CERT_CONTEXT_ANY) {
        LOG_E("CERT_CONTEXT_ANY is not supported for verification.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long created = 0;
    COpenSSLCertificate certificate(created);
    if (created != 0) {
        LOG_RC_E("COpenSSLCertificate", created);
        return static_cast<unsigned long>(created);
    }
    unsigned long rc = open(certificate);
    if (rc != 0) {
        // Any failure to parse or share the certificate is reported with the not-FIPS-compliant
        // reason bit set.
        confirmReasons = CERT_CONFIRM_NOT_FIPS_COMPLIANT;
        LOG_RC_E("COpenSSLCertificate::Open", rc);
        return rc;
    }
    return verifyOpened(certificate, parsed, length, der, context, hostName, confirmReasons, revocation,
                        allowConfirm, allowedStores, verificationStores, pins);
}

// Runs local checks first, collecting confirmable findings or stopping on them. It then asks the
// allowed stores in priority order and merges their reasons, and the returned status is derived
// from the merged reasons.
unsigned long CCollectiveCertStore::verifyOpened(COpenSSLCertificate& certificate, bool parsed, unsigned int length,
                                                 const unsigned char* der, eCertContextID context,
                                                 const char* hostName, unsigned int& confirmReasons,
                                                 eCertVerifyRevocationType revocation, bool allowConfirm,
                                                 unsigned int allowedStores, unsigned int verificationStores,
                                                 const std::list<std::string>& pins)
{
    // A certificate flagged by the threat analysis is rejected before any other check or store
    // sees it.
    unsigned long rc = certificate.AnalyzeForSecurityThreat();
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::AnalyzeForSecurityThreat", rc);
        return rc;
    }

    unsigned int collected = 0;
    // Only server contexts get the host-name and date checks, and only they get pins. Usage policy
    // is checked for every context.
    const bool gateway = context == CERT_CONTEXT_SSL_SERVER || context == CERT_CONTEXT_IPSEC_SERVER;
    if (gateway) {
        if (hostName == nullptr) {
            LOG_E("Server name is NULL and a policy check is required");
            return CERTSTORE_ERROR_BAD_PARAMETER;
        }
        // With allowConfirm false, a finding returns at once with that single reason. With it
        // true, the finding is collected and the checks go on.
        rc = COpenSSLCertUtils::VerifyCertName(certificate.GetX509Cert(), hostName);
        if (rc == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            if (!allowConfirm) {
                confirmReasons = CERT_CONFIRM_NAME_MISMATCH;
                return rc;
            }
            collected |= CERT_CONFIRM_NAME_MISMATCH;
        } else if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::VerifyCertName", rc);
            return rc;
        }
        rc = COpenSSLCertUtils::VerifyCertDate(certificate.GetX509Cert());
        // Expired and not-yet-valid map to separate reason bits. Any other date failure is fatal.
        if (rc == CERTIFICATE_ERROR_NOT_VALID_YET || rc == CERTIFICATE_ERROR_EXPIRED) {
            const unsigned int bit =
                rc == CERTIFICATE_ERROR_EXPIRED ? CERT_CONFIRM_EXPIRED : CERT_CONFIRM_NOT_YET_VALID;
            if (!allowConfirm) {
                confirmReasons = bit;
                return rc;
            }
            collected |= bit;
        } else if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::VerifyCertDate", rc);
            return rc;
        }
    }
    // A wrong purpose is confirmable. Any other policy error is fatal.
    rc = certificate.VerifyUsagePolicy(context);
    if (rc == CERTIFICATE_ERROR_VERIFY_POLICY_FAILED) {
        if (!allowConfirm) {
            confirmReasons = CERT_CONFIRM_WRONG_PURPOSE;
            return rc;
        }
        collected |= CERT_CONFIRM_WRONG_PURPOSE;
    } else if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::VerifyIPSecPolicy", rc);
        return rc;
    }
    // The list is filled only when construction succeeded, so an empty list means the instance is
    // unusable.
    if (m_priorityList.empty()) {
        LOG_E("Unexpected empty priority list");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }

    // Pins apply to gateway certificates only.
    std::list<std::string> storePins = gateway ? pins : std::list<std::string>();
    // Pins left over from an earlier verification are removed from every store first. Only stores
    // consulted before the pins settle get them back.
    for (CCertStore* store : m_stores) {
        if (store != nullptr) {
            store->SetCertificatePinList(std::list<std::string>());
        }
    }

    // Each store type is asked at most once, and only when it is in both masks. The walk ends
    // early once no type is left.
    unsigned int remaining = allowedStores & verificationStores;
    unsigned int merged = collected;
    bool trustedSomewhere = false;
    bool pinsSettled = false;
    bool asked = false;
    bool vouched = false;  // a store answered 0
    unsigned long lastStoreResult = 0;
    for (unsigned int bit : m_priorityList) {
        if (remaining == 0) {
            break;
        }
        if ((remaining & bit) == 0) {
            continue;
        }
        remaining &= ~bit;
        CCertStore* store = nullptr;
        // Takes the first open store of exactly this type. A type in the mask that is not open is
        // skipped.
        for (CCertStore* candidate : m_stores) {
            if (candidate != nullptr && candidate->GetStoreType() == bit) {
                store = candidate;
                break;
            }
        }
        if (store == nullptr) {
            continue;
        }
        logStore(bit);
        // Once some store has passed the pin check, later stores are asked with an empty pin list.
        if (!pinsSettled) {
            store->SetCertificatePinList(storePins);
        }
        unsigned int storeReasons = 0;
        // Stores are always asked with allowConfirm false, so they report reasons instead of
        // deciding, and the decision is made here from the merged result.
        const unsigned long storeResult =
            parsed ? store->VerifyParsedServerCertificate(certificate.GetX509Cert(), context, hostName, storeReasons,
                                                          revocation, false)
                   : store->VerifyServerCertificate(length, der, context, hostName, storeReasons, revocation, false);
        asked = true;
        lastStoreResult = storeResult;

        // Name findings come only from the local check above, so store-reported name mismatches
        // are ignored.
        storeReasons &= ~CERT_CONFIRM_NAME_MISMATCH;  // the name was tested above
        // Revocation-info loss reflects only the most recent store asked. Other reasons accumulate
        // across stores.
        merged = (merged & ~CERT_CONFIRM_NO_REVOCATION_INFO) | storeReasons;
        // One store not reporting an untrusted source is enough. From then on, later stores cannot
        // bring that reason back.
        if ((storeReasons & CERT_CONFIRM_UNTRUSTED_SOURCE) == 0) {
            trustedSomewhere = true;
        }
        if (trustedSomewhere) {
            merged &= ~CERT_CONFIRM_UNTRUSTED_SOURCE;
        }
        // Likewise, pin failures are forgiven for good once any store passes the pin check.
        if ((storeReasons & CERT_CONFIRM_PIN_FAILED) == 0) {
            pinsSettled = true;
        }
        if (pinsSettled) {
            merged &= ~CERT_CONFIRM_PIN_FAILED;
            storePins.clear();
        }

        // Refusal codes stop the walk without returning directly. The merged reasons below still
        // decide the status.
        if (isRefusal(storeResult)) {
            break;
        }
        // A pin failure moves on to the next store, which may still pass the pins.
        if (storeResult == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
            continue;
        }
        // A store whose reasons include a refusing bit also ends the walk.
        if (storeReasons & CERT_CONFIRM_REFUSE_MASK) {
            break;
        }
        if (isConfirmable(storeResult)) {
            continue;
        }
        // An unclassified store error returns at once. confirmReasons stays 0 in that case.
        if (storeResult != 0) {
            LOG_RC_E("CCertStore::VerifyServerCertificate", storeResult);
            return storeResult;
        }
        // A store accepted the certificate. The walk stops only when nothing is outstanding, so
        // collected local findings keep every allowed store being asked.
        vouched = true;
        if (merged == 0) {
            break;
        }
    }

    // A specific expired or not-yet-valid bit supersedes the generic invalid-date bit.
    if (merged & (CERT_CONFIRM_EXPIRED | CERT_CONFIRM_NOT_YET_VALID)) {
        merged &= ~CERT_CONFIRM_INVALID_DATE;
    }
    if (merged == 0 && !vouched) {
        // Nothing vouched for the certificate: no store was asked, or the
        // stores' findings left no bit behind without any of them trusting it.
        if (!asked) {
            LOG_W("No certificate store was asked to verify the server certificate");
        }
        // The reason is derived from the last store's code. For example, when no allowed store
        // type is open, asked stays false, the reason is 0, and it becomes an untrusted source.
        merged = asked ? CCertStore::GetConfirmReasonFromStatusCode(static_cast<long>(lastStoreResult)) : 0;
        if (merged == 0 || merged == CERT_CONFIRM_NAME_MISMATCH) {
            merged = CERT_CONFIRM_UNTRUSTED_SOURCE;
        }
    }
    confirmReasons = merged;
    // The returned code is derived from the merged reasons, not from any store's own code.
    return GetStatusCodeFromConfirmReasons(merged);
}

// ------------------------------------------------------------ imports and lookups

unsigned long CCollectiveCertStore::ImportPKCS12(unsigned int, const unsigned char*, const std::string&,
                                                 const std::string&, CCertificate*&)
{
    // The mask-less import is not supported on the collective store.
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

// Strips the root from the container, then imports the remaining DER into every importable store
// in mask. On success the caller owns the certificate returned.
unsigned long CCollectiveCertStore::ImportPKCS12(unsigned int length, const unsigned char* data,
                                                 const std::string& password, const std::string& text,
                                                 CCertificate*& certificate, unsigned int mask)
{
    if (data == nullptr || length == 0) {
        LOG_E("DER is empty");
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long created = 0;
    // The password is needed here to open the container before stripping.
    CCertPKCS12OpenSSL container(created, std::vector<unsigned char>(data, data + length), password);
    if (created != 0) {
        LOG_RC_E("CCertPKCS12OpenSSL::CCertPKCS12", created);
        return static_cast<unsigned long>(created);
    }
    unsigned long rc = container.StripRoot();
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12OpenSSL::StripRoot", rc);
        return rc;
    }
    std::vector<unsigned char> stripped;
    rc = container.GetPKCS12Der(stripped);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12OpenSSL::GetPKCS12Der", rc);
        return rc;
    }

    // The lock is taken only after the local container work, around the store walk itself.
    Guard guard(sm_InstanceInfo.lock);
    LOG_I("Importing PKCS12 certificate...");
    // Stays import-failed when no importable store is in mask or every store fails with an
    // unlisted code.
    unsigned long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    certificate = nullptr;
    const unsigned int importable = CERT_STORE_IMPORTABLE_MASK & mask;
    for (CCertStore* store : m_stores) {
        if (store == nullptr || (store->GetStoreType() & importable) == 0) {
            continue;
        }
        CCertificate* imported = nullptr;
        rc = store->ImportPKCS12(static_cast<unsigned int>(stripped.size()), stripped.data(), password, text,
                                 imported);
        // The first imported certificate is kept, but a later keychain store's certificate
        // replaces it. Every other extra copy is deleted.
        if (rc == 0) {
            result = 0;
            if (certificate == nullptr) {
                certificate = imported;
            } else if (store->GetStoreType() == CERT_STORE_MAC) {
                delete certificate;
                certificate = imported;
            } else {
                delete imported;
            }
        } else if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            LOG_RC_W("CCertStore::ImportPKCS12", rc);
            // These failures overwrite result even after an earlier success, so a nonzero return
            // can come with a certificate set.
            if (rc == CERTSTORE_ERROR_BAD_PASSWORD || rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD ||
                rc == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET || rc == CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED) {
                result = rc;
            }
        }
    }
    // Wiped on the success path because the stripped container still carries the private key.
    OPENSSL_cleanse(stripped.data(), stripped.size());  // holds the private key
    return result;
}

// Uses m_storeType as the mask.
unsigned long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                                      eCertType type, CCertificate** certificate)
{
    return ImportCertificate(der, text, m_storeType, type, certificate);
}

// Imports into every importable store in mask. certificate may be null, in which case no store is
// asked for an object.
unsigned long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                                      unsigned int mask, eCertType type, CCertificate** certificate)
{
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    LOG_I("Importing DER certificate...");
    Guard guard(sm_InstanceInfo.lock);
    if (certificate != nullptr) {
        *certificate = nullptr;
    }
    unsigned long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    const unsigned int importable = CERT_STORE_IMPORTABLE_MASK & mask;
    for (CCertStore* store : m_stores) {
        if (store == nullptr || (store->GetStoreType() & importable) == 0) {
            continue;
        }
        CCertificate* imported = nullptr;
        // A store is only asked for an object when the caller wants one back.
        unsigned long rc = store->ImportCertificate(der, text, type, certificate ? &imported : nullptr);
        if (rc == 0) {
            result = 0;
            if (certificate == nullptr) {
                delete imported;
            } else if (*certificate == nullptr) {
                *certificate = imported;
            } else if (store->GetStoreType() == CERT_STORE_MAC) {
                delete *certificate;
                *certificate = imported;
            } else {
                delete imported;
            }
        } else {
            LOG_RC_W("CCertStore::ImportCertificate", rc);
            // Only a bad password overwrites result, and it can override an earlier success.
            if (rc == CERTSTORE_ERROR_BAD_PASSWORD) {
                LOG_E("Bad password");
                result = rc;
            }
        }
    }
    return result;
}

// Deletes the certificate with this SHA-1 thumbprint from every store in mask. The third argument
// is not used.
unsigned long CCollectiveCertStore::DeleteCertificate(const std::string& thumbprint, unsigned int mask,
                                                      const std::string&)
{
    Guard guard(sm_InstanceInfo.lock);
    bool deleted = false;
    for (CCertStore* store : m_stores) {
        if (store == nullptr || (store->GetStoreType() & mask) == 0) {
            continue;
        }
        CCertificate* certificate = nullptr;
        // A store that cannot find the thumbprint is skipped silently.
        if (store->OpenCertificate(thumbprint, certificate, HASH_ALG_SHA1) != 0 || certificate == nullptr) {
            continue;
        }
        unsigned long rc = certificate->DeleteFromStore();
        if (rc == 0) {
            deleted = true;
        } else {
            LOG_RC_E("CCertificate::Delete", rc);
        }
        delete certificate;
    }
    // Success means at least one store deleted the certificate, even if another store failed.
    return deleted ? 0 : CERTSTORE_ERROR_CERT_DELETE_FAILED;
}

bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType type)
{
    return FindCertInStore(der, m_storeType, type);
}

// True as soon as any store in mask holds the DER. An empty DER answers false.
bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& der, unsigned int mask, eCertType type)
{
    if (der.empty()) {
        LOG_E("Bad Parameter");
        return false;
    }
    Guard guard(sm_InstanceInfo.lock);
    for (CCertStore* store : m_stores) {
        if (store != nullptr && (store->GetStoreType() & mask) != 0 && store->FindCertInStore(der, type)) {
            return true;
        }
    }
    return false;
}

// True when any open store needs external verification. Null entries are logged and skipped.
bool CCollectiveCertStore::ExternalVerificationNeeded()
{
    Guard guard(sm_InstanceInfo.lock);
    for (CCertStore* store : m_stores) {
        if (store == nullptr) {
            LOG_W("NULL encountered in CertStore list");
            continue;
        }
        if (store->ExternalVerificationNeeded()) {
            return true;
        }
    }
    return false;
}

// Always reports no revocation flag and success.
unsigned long CCollectiveCertStore::GetSystemCertRevocationFlag(bool& flag)
{
    Guard guard(sm_InstanceInfo.lock);
    flag = false;
    return 0;
}

// Hands out one store and leaves the collective lock held, so other threads block on every
// collective call until ReleaseCollectiveLock. Only one store can be handed out at a time.
unsigned long CCollectiveCertStore::GetCertStoreWithCollectiveLock(unsigned int type, CCertStore*& store)
{
    Guard guard(sm_InstanceInfo.lock);
    if (sm_InstanceInfo.lockedStore != nullptr) {
        return CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE;
    }
    for (CCertStore* candidate : m_stores) {
        if (candidate != nullptr && candidate->GetStoreType() == type) {
            store = candidate;
            sm_InstanceInfo.lockedStore = candidate;
            // An extra lock level on top of the guard's. It outlives the guard's unlock when this
            // function returns.
            sm_InstanceInfo.lock.Lock();  // stays held by the caller
            return 0;
        }
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}

// Only the store that was handed out can release the lock. Any other pointer, or null, is
// rejected.
unsigned long CCollectiveCertStore::ReleaseCollectiveLock(const CCertStore* store)
{
    Guard guard(sm_InstanceInfo.lock);
    if (store == nullptr || store != sm_InstanceInfo.lockedStore) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    sm_InstanceInfo.lockedStore = nullptr;
    // Undoes the extra level taken in GetCertStoreWithCollectiveLock. The guard then releases its
    // own level on return.
    sm_InstanceInfo.lock.Unlock();
    return 0;
}
