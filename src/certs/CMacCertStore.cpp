/*
 * Gives the macOS keychains a certificate store interface. Enumerate collects identities (a
 * certificate with its private key) from every keychain on the search list of the store type's
 * preferences domain and, for the smart-card store, first from token identities. Each identity is
 * wrapped in a CMacCertificate that the caller owns. Server verification opens the DER as a
 * CMacCertificate, feeds it the intermediates gathered by AddVerificationCertificate and the
 * store's pin list, and lets that object's Verify decide. Imports and lookups work on one
 * keychain: the login keychain of m_userName when that names another account, otherwise the
 * caller's default keychain. Results are 0 on success or CERTSTORE_ or CERTIFICATE_ codes.
 */
#include "CMacCertStore.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CAppLog.h"
#include "CMacCertUtils.h"
#include "CMacCertificate.h"
#include "ReturnCodes.h"
#include "auto_cfref.h"

// The RC variants cast the code to unsigned int, so OSStatus values and the unsigned long result
// codes log alike.
#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_I(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))
#define LOG_RC_W(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(rc))

namespace {

// Home folder of another account; "" when the name is the calling account's
// (whose keychain is the default one) or unknown (found is then false).
bool otherAccountHome(const std::string& user, std::string& home, bool& found)
{
    // Outputs are reset first so every return leaves them defined; for a name that cannot be
    // looked up they stay "" with found false.
    home.clear();
    found = false;
    // sysconf may return -1 when the system gives no limit; the buffer then falls back to 16384
    // bytes, and both lookups below share it.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* result = nullptr;
    // The calling account is tested first: if the name is the current login name, the function
    // returns false with found true, and openUserKeychain then takes the default-keychain branch
    // instead of building a path.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_name != nullptr && user == result->pw_name) {
        found = true;
        return false;
    }
    result = nullptr;
    // A failed lookup, no entry, or an entry without a home folder all end with found false, which
    // openUserKeychain reports as an unknown user.
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
        return false;
    }
    found = true;
    home = result->pw_dir;
    return true;
}

// Lists the outcomes that VerifyServerCertificate passes back without an error log: success, the
// findings a user may be asked to confirm, and the codes of the hex range below, which are treated
// the same way.
bool isAskUserOutcome(unsigned long rc)
{
    switch (rc) {
    case 0:
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER: return true;
    default: return rc >= 0xFE21003B && rc <= 0xFE210041;
    }
}

}  // namespace

CMacCertStore::CMacCertStore(long& result, const std::string& userName, unsigned int storeType)
    : CCertStore(storeType), m_userName(userName)
{
    // Revocation checking is off for this store; VerifyServerCertificate passes this flag, not its
    // own revocation argument, to Verify.
    m_revocationFlag = false;
    result = 0;
    unsigned long rc = CMacCertUtils::StartAPI();
    // On failure the constructor returns before the keychain callback is registered, and the
    // caller has to check result.
    if (rc != 0) {
        LOG_RC_E("CMacCertUtils::StartAPI", rc);
        result = CERTSTORE_ERROR_PROVIDER_ERROR;
        return;
    }
    // Registers the static callback with every event mask bit set; the callback returns 0 and acts
    // on nothing.
    SecKeychainAddCallback(KeyChainStatusChangeNoticeCB, 0xFFFFFFFF, nullptr);
}

CMacCertStore::~CMacCertStore()
{
    // Drops the DER copies collected by AddVerificationCertificate, then balances the StartAPI
    // call of the constructor.
    ClearVerificationCertificates();
    CMacCertUtils::ShutdownAPI();
}

OSStatus CMacCertStore::KeyChainStatusChangeNoticeCB(SecKeychainEvent, SecKeychainCallbackInfo*, void*)
{
    return 0;
}

unsigned long CMacCertStore::Enumerate(eCertType, std::list<CCertificate*>& certificates)
{
    // The certificate type argument is ignored. Only the three Mac store types map to a domain;
    // any other type is BAD_PARAMETER before anything is appended.
    SecPreferencesDomain domain = kSecPreferencesDomainUser;
    switch (m_storeType) {
    case CERT_STORE_MAC:
        LOG_I("Enumerate CERT_STORE_MAC(%u)/kSecPreferencesDomainUser", m_storeType);
        domain = kSecPreferencesDomainUser;
        break;
    case CERT_STORE_MAC_SYSTEM:
        LOG_I("Enumerate CERT_STORE_MAC_SYSTEM(%u)/kSecPreferencesDomainSystem", m_storeType);
        domain = kSecPreferencesDomainSystem;
        break;
    case CERT_STORE_MAC_SCARD:
        LOG_I("Enumerate CERT_STORE_MAC_SCARD(%u)/kSecPreferencesDomainDynamic", m_storeType);
        domain = kSecPreferencesDomainDynamic;
        break;
    default: LOG_E("Unknown cert store: %d", static_cast<int>(m_storeType)); return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Outcome over all sources: the first failure of any of them wins, then
    // "found" (any source gave identities), then "not found".
    unsigned long failure = 0;
    bool found = false;
    // Worked example for the smart-card store: tokens give NOT_FOUND, the first keychain gives 0
    // and the second gives PROVIDER_ERROR. found becomes true, failure holds PROVIDER_ERROR, and
    // Enumerate returns PROVIDER_ERROR although the list already holds the first keychain's
    // identities, which the caller must still free.
    auto account = [&](unsigned long rc) {
        if (rc == 0) {
            found = true;
        } else if (rc != CERTSTORE_ERROR_CERT_NOT_FOUND && failure == 0) {
            failure = rc;
        }
    };
    if (m_storeType == CERT_STORE_MAC_SCARD) {
        // Token identities go into the list first, so that enumCertsFromKeychain, told to drop
        // duplicates for this store, can recognise the same identity when a keychain of the
        // dynamic domain lists it again.
        unsigned long rc = enumCertsFromExternalTokens(certificates);
        if (rc != 0 && rc != CERTSTORE_ERROR_CERT_NOT_FOUND) {
            LOG_RC_E("enumCertsFromExternalTokens", rc);
        }
        account(rc);
    }
    auto_cfref<CFArrayRef> searchList;
    // A failing search-list copy returns PROVIDER_ERROR at once, even though token identities may
    // already be in the list.
    OSStatus status = SecKeychainCopyDomainSearchList(domain, &searchList);
    if (status != 0) {
        LOG_RC_E("SecKeychainCopyDomainkeychainList", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // A null search list gives no iterations, so the outcome then rests on the token step alone or
    // is NOT_FOUND.
    for (CFIndex i = 0; searchList.get() != nullptr && i < CFArrayGetCount(searchList); ++i) {
        SecKeychainRef keychain = static_cast<SecKeychainRef>(const_cast<void*>(CFArrayGetValueAtIndex(searchList, i)));
        unsigned long rc = enumCertsFromKeychain(keychain, certificates);
        if (rc != 0 && rc != CERTSTORE_ERROR_CERT_NOT_FOUND) {
            LOG_RC_E("enumCertsFromKeychain", rc);
        }
        account(rc);
    }
    LOG_I("Enumerated certs in store %u, found %u certs", m_storeType, static_cast<unsigned int>(certificates.size()));
    if (failure != 0) {
        return failure;
    }
    return found ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

unsigned long CMacCertStore::enumerateIdentities(CFDictionaryRef query, std::list<CCertificate*>& certificates,
                                                 bool dropDuplicates)
{
    auto_cfref<CFTypeRef> items;
    // Any failure status, a non-array answer or an empty array all count as NOT_FOUND, which
    // Enumerate does not treat as a failure.
    OSStatus status = SecItemCopyMatching(query, &items);
    if (status != 0 || items.get() == nullptr || CFGetTypeID(items) != CFArrayGetTypeID() ||
        CFArrayGetCount(static_cast<CFArrayRef>(items.get())) == 0) {
        LOG_E("SecItemCopyMatching returned no results (ret = %d)", static_cast<int>(status));
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    CFArrayRef identities = static_cast<CFArrayRef>(items.get());
    unsigned long result = 0;
    for (CFIndex i = 0; i < CFArrayGetCount(identities); ++i) {
        SecIdentityRef identity = static_cast<SecIdentityRef>(const_cast<void*>(CFArrayGetValueAtIndex(identities, i)));
        long made = 0;
        // The list takes only objects whose constructor reports 0; the others are deleted and the
        // loop moves on.
        CMacCertificate* certificate = new CMacCertificate(made, m_storeType, identity);
        result = static_cast<unsigned long>(made);
        if (made != 0) {
            LOG_RC_E("CMacCertificate", made);
            delete certificate;
            continue;
        }
        // Each new identity is compared, through IsX509Same, with everything already listed, token
        // identities and earlier keychains alike; a match is deleted instead of listed.
        if (dropDuplicates && std::any_of(certificates.begin(), certificates.end(), [&](CCertificate* known) {
                return known != nullptr && known->IsX509Same(certificate);
            })) {
            LOG_I("Duplicate identity found on token, ignoring one from dynamic keychain");
            delete certificate;
            continue;
        }
        certificates.push_back(certificate);
    }
    return result;
}

unsigned long CMacCertStore::enumCertsFromExternalTokens(std::list<CCertificate*>& certificates)
{
    // The token access group limits the query to identities held on external tokens;
    // kSecMatchLimitAll asks for every match, not just the first.
    const void* keys[] = {kSecClass, kSecReturnRef, kSecMatchLimit, kSecAttrAccessGroup};
    const void* values[] = {kSecClassIdentity, kCFBooleanTrue, kSecMatchLimitAll, kSecAttrAccessGroupToken};
    auto_cfref<CFDictionaryRef> query(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 4, nullptr, nullptr));
    if (query.get() == nullptr) {
        LOG_E("CFDictionaryCreate returned NULL");
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    return enumerateIdentities(query, certificates, false);
}

unsigned long CMacCertStore::enumCertsFromKeychain(SecKeychainRef keychain, std::list<CCertificate*>& certificates)
{
    // CFArrayCreate with null callbacks does not retain the keychain, which stays owned by
    // Enumerate's search list for the duration of the call.
    const void* one[] = {keychain};
    auto_cfref<CFArrayRef> searchList(CFArrayCreate(kCFAllocatorDefault, one, 1, nullptr));
    if (searchList.get() == nullptr) {
        LOG_E("CFArrayCreate returned NULL");
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    const void* keys[] = {kSecClass, kSecReturnRef, kSecMatchLimit, kSecMatchSearchList};
    const void* values[] = {kSecClassIdentity, kCFBooleanTrue, kSecMatchLimitAll, searchList.get()};
    // The dictionary holds searchList without retaining it; searchList is declared earlier, so it
    // is destroyed after query and outlives the search.
    auto_cfref<CFDictionaryRef> query(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 4, nullptr, nullptr));
    if (query.get() == nullptr) {
        LOG_E("CFDictionaryCreate returned NULL");
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // Duplicates are dropped only for the smart-card store, where token identities were listed
    // first.
    return enumerateIdentities(query, certificates, m_storeType == CERT_STORE_MAC_SCARD);
}

unsigned long CMacCertStore::OpenCertificate(unsigned int length, const unsigned char* der,
                                             CCertificate*& certificate)
{
    // certificate is null on every failure; on 0 the caller owns the new object.
    certificate = nullptr;
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long made = 0;
    CMacCertificate* opened = new CMacCertificate(made, m_storeType);
    if (made != 0) {
        LOG_RC_E("CMacCertificate", made);
        delete opened;
        return static_cast<unsigned long>(made);
    }
    unsigned long rc = opened->Open(length, der);
    if (rc != 0) {
        LOG_RC_E("CMacCertificate::Open", rc);
        delete opened;
        return rc;
    }
    certificate = opened;
    return 0;
}

unsigned long CMacCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain)
{
    if (certificate == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    // Any CCertificate subclass is turned into a CMacCertificate by a DER round trip, so that its
    // SecCertificateRef can seed the trust object; der is freed on every path right after.
    unsigned long rc = certificate->GetCertDERAlloc(length, der);
    CMacCertificate* converted = nullptr;
    if (rc == 0) {
        long made = 0;
        converted = new CMacCertificate(made, m_storeType);
        rc = made != 0 ? static_cast<unsigned long>(made) : converted->Open(length, der);
        if (rc != 0) {
            delete converted;
            converted = nullptr;
        }
    }
    delete[] der;
    if (rc != 0) {
        LOG_RC_E("CCertStore::ConvertToCertSubClass", rc);
        return rc;
    }
    std::unique_ptr<CMacCertificate> holder(converted);
    if (converted->GetSecCertificateRef() == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    auto_cfref<SecPolicySearchRef> search;
    // The Apple basic X.509 policy is used, so chain building checks no host name or key usage.
    OSStatus status = SecPolicySearchCreate(CSSM_CERT_X_509v3, &CSSMOID_APPLE_X509_BASIC, nullptr, &search);
    if (status != 0) {
        LOG_RC_E("SecPolicySearchCreate", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    auto_cfref<SecPolicyRef> policy;
    status = SecPolicySearchCopyNext(search, &policy);
    if (status != 0) {
        LOG_RC_E("SecPolicySearchCopyNext", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    const void* one[] = {converted->GetSecCertificateRef()};
    auto_cfref<CFArrayRef> certificates(CFArrayCreate(kCFAllocatorDefault, one, 1, &kCFTypeArrayCallBacks));
    auto_cfref<SecTrustRef> trust;
    status = SecTrustCreateWithCertificates(certificates.get(), policy.get(), &trust);
    if (status != 0) {
        LOG_RC_E("SecTrustCreateWithCertificates", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    SecTrustResultType result = kSecTrustResultInvalid;
    // The trust result is not checked: a chain is returned whenever evaluation and result
    // retrieval succeed, trusted or not. The evidence is fetched but not used.
    status = SecTrustEvaluate(trust, &result);
    if (status != 0) {
        LOG_RC_E("SecTrustEvaluate", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    auto_cfref<CFArrayRef> built;
    CSSM_TP_APPLE_EVIDENCE_INFO* evidence = nullptr;
    status = SecTrustGetResult(trust, &result, &built, &evidence);
    if (status != 0 || built.get() == nullptr) {
        LOG_RC_E("SecTrustGetResult", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // Walking from the end with push_front keeps the built order: for built [leaf, intermediate,
    // root], i=2 gives [root], i=1 gives [intermediate, root] and i=0 gives [leaf, intermediate,
    // root]. A link that fails to construct frees the list through FreeCertList and returns its
    // code.
    for (CFIndex i = CFArrayGetCount(built) - 1; i >= 0; --i) {
        long made = 0;
        SecCertificateRef member = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(built, i)));
        CMacCertificate* link = new CMacCertificate(made, m_storeType, member);
        if (made != 0) {
            LOG_RC_E("CMacCertificate", made);
            delete link;
            FreeCertList(chain);
            return static_cast<unsigned long>(made);
        }
        chain.push_front(link);
    }
    return 0;
}

unsigned long CMacCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    // The DER copies stay in m_verificationCerts until ClearVerificationCertificates or
    // destruction, and feed every later VerifyServerCertificate.
    return addVerificationCert(m_verificationCerts, length, der);
}

unsigned long CMacCertStore::ClearVerificationCertificates()
{
    m_verificationCerts.clear();
    return 0;
}

unsigned long CMacCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                     eCertContextID context, const char* hostName,
                                                     unsigned int& confirmReasons, eCertVerifyRevocationType, bool)
{
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CCertificate* opened = nullptr;
    // Each call verifies a fresh certificate object, so the intermediates are added again every
    // time and nothing carries over from an earlier verification.
    unsigned long rc = OpenCertificate(length, der, opened);
    if (rc != 0) {
        LOG_RC_E("CMacCertStore::OpenCertificate", rc);
        return rc;
    }
    std::unique_ptr<CCertificate> certificate(opened);
    for (const CERT_ODO& record : m_verificationCerts) {
        // A certificate that cannot be added is only logged as a warning; verification goes on
        // with the rest.
        unsigned long added = certificate->AddVerificationCert(record.length, record.der.data());
        if (added != 0) {
            LOG_RC_W("CMacCertificate::AddVerificationCert", added);
        }
    }
    certificate->SetCertificatePinList(m_certificatePinList);
    // The revocation type and the final flag are ignored; revocation follows m_revocationFlag, and
    // Verify fills confirmReasons.
    rc = certificate->Verify(context, m_revocationFlag, hostName, confirmReasons);
    // Success and user-confirmable outcomes return silently, and only the rest is logged as an
    // error; either way rc goes back unchanged.
    if (!isAskUserOutcome(rc)) {
        LOG_RC_E("CMacCertificate::Verify", rc);
    }
    return rc;
}

void CMacCertStore::closeKeychain(SecKeychainRef& keychain)
{
    // Setting the reference to null makes a second call harmless.
    if (keychain != nullptr) {
        CFRelease(keychain);
        keychain = nullptr;
    }
}

unsigned long CMacCertStore::openUserKeychain(SecKeychainRef& keychain)
{
    keychain = nullptr;
    std::string path;
    std::string home;
    bool known = false;
    // Another account's login keychain is addressed by a path under its home folder; the 1024-byte
    // buffer truncates a longer path.
    if (!m_userName.empty() && otherAccountHome(m_userName, home, known)) {
        char buffer[1024];
        std::snprintf(buffer, sizeof(buffer), "%s/Library/Keychains/login.keychain", home.c_str());
        path = buffer;
    } else if (!m_userName.empty() && !known) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "getpwname", static_cast<unsigned int>(errno), "%s",
                       m_userName.c_str());
        return CERTSTORE_ERROR_NULL_POINTER;
    } else {
        SecKeychainRef defaultKeychain = nullptr;
        // The default keychain is copied only to learn its path and is then released; below it is
        // reopened by path, like in the other branch.
        OSStatus status = SecKeychainCopyDefault(&defaultKeychain);
        if (status != 0) {
            LOG_RC_E("SecKeychainCopyDefault", status);
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        char buffer[1025];
        // length goes in as the buffer size and comes back as the path length, which is why assign
        // uses it and does not look for a terminator.
        uint32_t length = sizeof(buffer);
        status = SecKeychainGetPath(defaultKeychain, &length, buffer);
        CFRelease(defaultKeychain);
        if (status != 0) {
            LOG_RC_E("SecKeychainGetPath", status);
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        path.assign(buffer, length);
    }
    // On success the caller owns keychain and must release it, through closeKeychain or an
    // auto_cfref.
    OSStatus status = SecKeychainOpen(path.c_str(), &keychain);
    if (status != 0) {
        LOG_RC_E("SecKeychainOpen", status);
        keychain = nullptr;
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long CMacCertStore::ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                                          const std::string&, CCertificate*& certificate)
{
    if (length == 0 || data == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Any store type with the smart-card bit set refuses import with UNEXPECTED before a keychain
    // is opened.
    if ((m_storeType & CERT_STORE_MAC_SCARD) != 0) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    SecKeychainRef keychain = nullptr;
    unsigned long rc = openUserKeychain(keychain);
    if (rc != 0) {
        LOG_RC_E("CMacCertStore::openKeychain", rc);
        return rc;
    }
    // From here on, the holder releases the keychain on every return.
    auto_cfref<SecKeychainRef> keychainHolder(keychain);
    auto_cfref<CFDataRef> bytes(CFDataCreate(kCFAllocatorDefault, data, static_cast<CFIndex>(length)));
    if (bytes.get() == nullptr) {
        LOG_RC_E("CFDataCreate", 12);
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    auto_cfref<CFStringRef> extension(
        CFStringCreateWithCString(kCFAllocatorDefault, "p12", kCFStringEncodingISOLatin1));
    // The string holding the password is wiped when it is released.
    auto_cfref<CFStringRef> passphrase(
        CFStringCreateWithCString(kCFAllocatorDefault, password.c_str(), kCFStringEncodingISOLatin1));
    if (extension.get() == nullptr || passphrase.get() == nullptr) {
        LOG_RC_E("CFStringCreateWithCString", 12);
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    SecExternalFormat format = kSecFormatPKCS12;
    SecExternalItemType itemType = kSecItemTypeAggregate;
    SecKeyImportExportParameters parameters;
    // The parameter block is zeroed so that unset fields are empty; the usage and attribute values
    // below are passed through as given.
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.version = SEC_KEY_IMPORT_EXPORT_PARAMS_VERSION;
    parameters.passphrase = passphrase.get();
    parameters.keyUsage = 0x80000000;
    parameters.keyAttributes = 9;
    auto_cfref<CFArrayRef> items;
    OSStatus status =
        SecKeychainItemImport(bytes, extension, &format, &itemType, 0, &parameters, keychain, &items);
    if (status != 0) {
        LOG_RC_E("SecKeychainItemImport", status);
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    // When the container yields no identity, 0 is returned and certificate keeps whatever value
    // the caller passed in; otherwise the caller owns the handed-out object.
    bool handedOut = false;
    for (CFIndex i = 0; items.get() != nullptr && i < CFArrayGetCount(items); ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(items, i);
        if (item == nullptr || CFGetTypeID(item) != SecIdentityGetTypeID()) {
            continue;
        }
        long made = 0;
        CMacCertificate* imported =
            new CMacCertificate(made, m_storeType, static_cast<SecIdentityRef>(const_cast<void*>(item)));
        if (made != 0) {
            LOG_RC_E("CMacCertificate", made);
            delete imported;
            certificate = nullptr;
            return static_cast<unsigned long>(made);
        }
        // A container holds one identity here; should there be more, the first is handed out.
        if (!handedOut) {
            certificate = imported;
            handedOut = true;
        } else {
            delete imported;
        }
    }
    return 0;
}

unsigned long CMacCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string&, eCertType,
                                               CCertificate**)
{
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long made = 0;
    // The temporary lives on the stack only to decode the DER into a SecCertificateRef; the output
    // pointer argument is never written.
    CMacCertificate temporary(made, m_storeType);
    if (made != 0) {
        LOG_RC_E("CMacCertificate", made);
        return static_cast<unsigned long>(made);
    }
    unsigned long rc = temporary.Open(static_cast<unsigned int>(der.size()), der.data());
    if (rc != 0) {
        LOG_RC_E("CMacCertificate::Open", rc);
        return rc;
    }
    if (temporary.GetSecCertificateRef() == nullptr) {
        LOG_RC_E("CMacCertificate::GetSecCertificateRef", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    SecKeychainRef keychain = nullptr;
    rc = openUserKeychain(keychain);
    if (rc != 0) {
        LOG_RC_E("CMacCertStore::openKeychain", rc);
        return rc;
    }
    // keychain is closed right after the add, before the status is judged, so it is released on
    // every path.
    OSStatus status = SecCertificateAddToKeychain(temporary.GetSecCertificateRef(), keychain);
    closeKeychain(keychain);
    // A certificate already present in the keychain counts as success.
    if (status != 0 && status != errSecDuplicateItem) {
        LOG_RC_E("SecCertificateAddToKeychain", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

bool CMacCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType)
{
    if (der.empty()) {
        LOG_E("Bad Paramter");
        return false;
    }
    SecKeychainRef keychain = nullptr;
    unsigned long rc = openUserKeychain(keychain);
    if (rc != 0) {
        LOG_RC_E("CMacCertStore::openKeychain", rc);
        return false;
    }
    auto_cfref<SecKeychainRef> keychainHolder(keychain);
    auto_cfref<SecKeychainSearchRef> search;
    // The search covers every certificate item of the user keychain, whatever the store type; no
    // attributes narrow it.
    OSStatus status = SecKeychainSearchCreateFromAttributes(keychain, kSecCertificateItemClass, nullptr, &search);
    if (status != 0) {
        LOG_RC_E("SecKeychainSearchCreateFromAttributes", status);
        return false;
    }
    for (;;) {
        SecKeychainItemRef item = nullptr;
        status = SecKeychainSearchCopyNext(search, &item);
        // The end of the search also arrives here as a nonzero status or a null item, so a
        // certificate that is not found gives false after a warning log.
        if (status != 0 || item == nullptr) {
            LOG_RC_W("SecKeychainItemCopyContent", status);
            return false;
        }
        CSSM_DATA data{0, nullptr};
        status = SecCertificateGetData(static_cast<SecCertificateRef>(const_cast<void*>(item)), &data);
        // Only an exact byte match of the whole DER counts; the comparison is made before the item
        // is released, while data still refers to it.
        const bool same = status == 0 && data.Length == der.size() && data.Data != nullptr &&
                          std::memcmp(data.Data, der.data(), der.size()) == 0;
        CFRelease(item);
        if (status != 0) {
            LOG_RC_W("SecKeychainItemCopyContent", status);
            return false;
        }
        if (same) {
            return true;
        }
    }
}

bool CMacCertStore::ExternalVerificationNeeded()
{
    // Answers true unconditionally; the result does not depend on the store type or any state.
    return true;
}
