// Policies and trust evaluation on OpenSSL's chain verification.
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "SecObjects.h"
#include "SecStaticCode.h"
#include "platform_paths.h"

namespace {

// Each runtime type is registered once, on its first call; objects of that class carry the id.
CFTypeID policyTypeId()
{
    static const CFTypeID id = _CFRuntimeRegisterType("SecPolicy");
    return id;
}

CFTypeID policySearchTypeId()
{
    static const CFTypeID id = _CFRuntimeRegisterType("SecPolicySearch");
    return id;
}

CFTypeID trustTypeId()
{
    static const CFTypeID id = _CFRuntimeRegisterType("SecTrust");
    return id;
}

// Content bytes of the three policy OIDs that SecPolicySearchCreate recognizes and that the
// exported CSSM_OID constants point at.
const uint8_t kOidSsl[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x63, 0x64, 0x01, 0x03};
const uint8_t kOidBasic[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x63, 0x64, 0x01, 0x02};
const uint8_t kOidCodeSigning[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x63, 0x64, 0x01, 0x10};

// This one mutex guards both the anchor-folder setting and the evaluation override.
std::mutex& anchorFolderLock()
{
    static std::mutex lock;
    return lock;
}

std::unique_ptr<std::string>& anchorFolderSetting()
{
    // Null means unset, and systemAnchorFolder then uses its default. A set empty string is
    // different: evaluate skips an empty folder, so it disables system anchors.
    static std::unique_ptr<std::string> folder;
    return folder;
}

std::string systemAnchorFolder()
{
    std::lock_guard<std::mutex> hold(anchorFolderLock());
    return anchorFolderSetting() ? *anchorFolderSetting() : std::string("/etc/ssl/certs");
}

bool isOid(const CSSM_OID* oid, const uint8_t* bytes, size_t length)
{
    // Matching needs identical length and bytes; a null oid or null data never matches.
    return oid != nullptr && oid->Length == length && oid->Data != nullptr &&
           std::equal(bytes, bytes + length, oid->Data);
}

bool selfIssued(X509* certificate)
{
    // X509_check_issued compares names and key identifiers without checking the signature, so this
    // is a structural test only.
    return X509_check_issued(certificate, certificate) == X509_V_OK;
}

std::vector<unsigned char> derOf(X509* certificate)
{
    // i2d is called twice: once with null to get the size, then to write the bytes. An empty
    // vector means encoding failed, and _SecCertificateFromDER then yields null, so evaluate skips
    // that member.
    int size = i2d_X509(certificate, nullptr);
    std::vector<unsigned char> der(size > 0 ? static_cast<size_t>(size) : 0);
    unsigned char* out = der.data();
    if (size <= 0 || i2d_X509(certificate, &out) != size) {
        der.clear();
    }
    return der;
}

// Adds the certificates and revocation lists of the PEM files of a folder;
// true when a revocation list was added.
bool addPemFolder(X509_STORE* store, const std::string& folder)
{
    bool crls = false;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return false;
    }
    while (struct dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        // The extension check ignores case, and names of four characters or fewer are skipped. A
        // file may hold several certificates and CRLs; unreadable or unparsable files are passed
        // over silently.
        std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension != ".pem" && extension != ".crt") {
            continue;
        }
        BIO* file = BIO_new_file((folder + "/" + name).c_str(), "r");
        STACK_OF(X509_INFO)* infos = file != nullptr ? PEM_X509_INFO_read_bio(file, nullptr, nullptr, nullptr)
                                                     : nullptr;
        BIO_free(file);
        for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509 != nullptr) {
                X509_STORE_add_cert(store, info->x509);
            }
            if (info->crl != nullptr) {
                X509_STORE_add_crl(store, info->crl);
                crls = true;
            }
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    closedir(directory);
    // Errors queued by failed parses are cleared so later OpenSSL calls do not see them.
    ERR_clear_error();
    return crls;
}

// Any error not mapped here becomes CSSMERR_TP_VERIFICATION_FAILURE, which evaluate treats as
// fatal. The ssl flag picks the code reported for a wrong key purpose.
CSSM_RETURN codeOf(int error, bool ssl)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return CSSMERR_TP_CERT_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID: return CSSMERR_TP_CERT_NOT_VALID_YET;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return CSSMERR_TP_NOT_TRUSTED;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return CSSMERR_TP_INVALID_CERT_AUTHORITY;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return CSSMERR_APPLETP_HOSTNAME_MISMATCH;
    case X509_V_ERR_INVALID_PURPOSE:
        return ssl ? CSSMERR_APPLETP_SSL_BAD_EXT_KEY_USE : CSSMERR_APPLETP_INVALID_EXTENDED_KEY_USAGE;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE: return CSSMERR_APPLETP_INVALID_KEY_USAGE;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL: return CSSMERR_CSP_UNSUPPORTED_KEY_SIZE;
    case X509_V_ERR_CERT_REVOKED: return CSSMERR_TP_CERT_REVOKED;
    case X509_V_ERR_CRL_HAS_EXPIRED: return CSSMERR_APPLETP_CRL_EXPIRED;
    case X509_V_ERR_CRL_NOT_YET_VALID: return CSSMERR_APPLETP_CRL_NOT_VALID_YET;
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE: return CSSMERR_APPLETP_CRL_NOT_TRUSTED;
    default: return CSSMERR_TP_VERIFICATION_FAILURE;
    }
}

// depth is the error position OpenSSL reports in the chain, 0 being the leaf.
struct Finding {
    int depth;
    CSSM_RETURN code;
};

struct Findings {
    bool ssl = false;
    std::vector<Finding> list;
};

// The callback returns 1 for every error it records, so X509_verify_cert can return 1 even when
// findings exist, and evaluate judges by the list as well.
int verifyCallback(int ok, X509_STORE_CTX* ctx)
{
    const int error = X509_STORE_CTX_get_error(ctx);
    if (error == X509_V_OK) {
        return ok;
    }
    // With CRL_CHECK_ALL set, issuers that have no list would otherwise fail.
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL) {
        // Revocation is checked where a list of the issuer is present.
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    Findings* findings = static_cast<Findings*>(X509_STORE_CTX_get_app_data(ctx));
    // Without a Findings object, the first error stops verification.
    if (findings == nullptr) {
        return 0;
    }
    const Finding finding{X509_STORE_CTX_get_error_depth(ctx), codeOf(error, findings->ssl)};
    // A pair of depth and code is kept only once, even when OpenSSL reports it again.
    for (const Finding& known : findings->list) {
        if (known.depth == finding.depth && known.code == finding.code) {
            return 1;
        }
    }
    findings->list.push_back(finding);
    return 1;  // go on: every finding is recorded
}

}  // namespace

enum class SecPolicyKind { Basic, Ssl, CodeSigning };

// serverName is set only through SecPolicySetValue on SSL policies; when it is empty, no host or
// address check is made.
struct __SecPolicy : __CFRuntimeBase {
    explicit __SecPolicy(SecPolicyKind k) : __CFRuntimeBase(policyTypeId()), kind(k) {}
    const SecPolicyKind kind;
    std::string serverName;
};

// A search yields exactly one policy; done marks it as used.
struct __SecPolicySearch : __CFRuntimeBase {
    explicit __SecPolicySearch(SecPolicyKind k) : __CFRuntimeBase(policySearchTypeId()), kind(k) {}
    const SecPolicyKind kind;
    bool done = false;
};

// The trust object owns one reference to each entry of certificates and chain and to policy.
// certificates[0] is the leaf. Entry i of codes backs the StatusCodes pointer of evidence[i].
struct __SecTrust : __CFRuntimeBase {
    __SecTrust() : __CFRuntimeBase(trustTypeId()) {}
    ~__SecTrust() override
    {
        for (SecCertificateRef c : certificates) {
            CFRelease(c);
        }
        for (SecCertificateRef c : chain) {
            CFRelease(c);
        }
        if (policy != nullptr) {
            CFRelease(policy);
        }
    }
    std::vector<SecCertificateRef> certificates;
    SecPolicyRef policy = nullptr;
    // Evaluation runs once per trust object; later calls reuse the stored result even when
    // folders, keychains or settings have changed since.
    bool evaluated = false;
    SecTrustResultType result = kSecTrustResultInvalid;
    CSSM_RETURN overall = 0;
    std::vector<SecCertificateRef> chain;
    std::vector<std::vector<CSSM_RETURN>> codes;
    std::vector<CSSM_TP_APPLE_EVIDENCE_INFO> evidence;
};

// Exported OIDs point at the static arrays. The const_cast only fits the struct's field type, and
// the bytes are never written through it.
const CSSM_OID CSSMOID_APPLE_TP_SSL = {sizeof(kOidSsl), const_cast<uint8_t*>(kOidSsl)};
const CSSM_OID CSSMOID_APPLE_X509_BASIC = {sizeof(kOidBasic), const_cast<uint8_t*>(kOidBasic)};
const CSSM_OID CSSMOID_APPLE_TP_CODE_SIGNING = {sizeof(kOidCodeSigning), const_cast<uint8_t*>(kOidCodeSigning)};

namespace {

// When active, this replaces the computed result and overall code after evaluation, and leafCodes
// are appended to the leaf's status codes.
struct EvaluationOverride {
    bool active = false;
    SecTrustResultType result = kSecTrustResultInvalid;
    CSSM_RETURN overall = 0;
    std::vector<CSSM_RETURN> leafCodes;
};

EvaluationOverride& evaluationOverride()
{
    static EvaluationOverride value;
    return value;
}

}  // namespace

void SecTrustSetEvaluationOverrideForTest(const SecTrustResultType* result, CSSM_RETURN overall,
                                          const std::vector<CSSM_RETURN>& leafCodes)
{
    // The anchor lock is taken because evaluate reads the override under the same lock.
    std::lock_guard<std::mutex> hold(anchorFolderLock());
    evaluationOverride().active = result != nullptr;
    evaluationOverride().result = result != nullptr ? *result : kSecTrustResultInvalid;
    evaluationOverride().overall = overall;
    evaluationOverride().leafCodes = leafCodes;
}

void SecTrustSetSystemAnchorFolder(const char* folder)
{
    std::lock_guard<std::mutex> hold(anchorFolderLock());
    // The folder text is copied; null returns the setting to the default. Only evaluations that
    // have not yet run see the change.
    anchorFolderSetting().reset(folder != nullptr ? new std::string(folder) : nullptr);
}

OSStatus SecPolicySearchCreate(CSSM_CERT_TYPE certType, const CSSM_OID* policyOID, const CSSM_DATA*,
                               SecPolicySearchRef* searchRef)
{
    // Only X.509 v3 is accepted, and the third argument is ignored.
    if (searchRef == nullptr || certType != CSSM_CERT_X_509v3) {
        return errSecParam;
    }
    SecPolicyKind kind;
    if (isOid(policyOID, kOidSsl, sizeof(kOidSsl))) {
        kind = SecPolicyKind::Ssl;
    } else if (isOid(policyOID, kOidBasic, sizeof(kOidBasic))) {
        kind = SecPolicyKind::Basic;
    } else if (isOid(policyOID, kOidCodeSigning, sizeof(kOidCodeSigning))) {
        kind = SecPolicyKind::CodeSigning;
    } else {
        return errSecPolicyNotFound;
    }
    *searchRef = new __SecPolicySearch(kind);
    return errSecSuccess;
}

OSStatus SecPolicySearchCopyNext(SecPolicySearchRef searchRef, SecPolicyRef* policyRef)
{
    if (searchRef == nullptr || policyRef == nullptr) {
        return errSecParam;
    }
    // The second call returns null with errSecPolicyNotFound, which ends a caller's loop; the
    // first call hands over a new policy owned by the caller.
    if (searchRef->done) {
        *policyRef = nullptr;
        return errSecPolicyNotFound;
    }
    searchRef->done = true;
    *policyRef = new __SecPolicy(searchRef->kind);
    return errSecSuccess;
}

OSStatus SecPolicySetValue(SecPolicyRef policyRef, const CSSM_DATA* value)
{
    // Only SSL policies take a value, and Data must hold at least a full options struct whose
    // Version matches.
    if (policyRef == nullptr || policyRef->kind != SecPolicyKind::Ssl || value == nullptr || value->Data == nullptr ||
        value->Length < sizeof(CSSM_APPLE_TP_SSL_OPTIONS)) {
        return errSecParam;
    }
    const CSSM_APPLE_TP_SSL_OPTIONS* options = reinterpret_cast<const CSSM_APPLE_TP_SSL_OPTIONS*>(value->Data);
    if (options->Version != CSSM_APPLE_TP_SSL_OPTS_VERSION ||
        (options->ServerName == nullptr && options->ServerNameLen != 0)) {
        return errSecParam;
    }
    // The name is taken at ServerNameLen and then cut at the first NUL, so a length that counts a
    // terminator works: "host\0" with length 5 gives "host". A null name with length 0 clears the
    // server name.
    std::string name(options->ServerName != nullptr ? options->ServerName : "", options->ServerNameLen);
    name = name.substr(0, name.find('\0'));
    policyRef->serverName = name;
    return errSecSuccess;
}

OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates, CFTypeRef policies, SecTrustRef* trust)
{
    if (certificates == nullptr || trust == nullptr) {
        return errSecParam;
    }
    std::unique_ptr<__SecTrust> made(new __SecTrust);
    // A single certificate or an array is accepted. Any other type leaves the list empty and fails
    // below, and a non-certificate array element fails at once; the unique_ptr then releases what
    // was retained.
    if (CFGetTypeID(certificates) == SecCertificateGetTypeID()) {
        made->certificates.push_back(static_cast<SecCertificateRef>(const_cast<void*>(CFRetain(certificates))));
    } else if (CFGetTypeID(certificates) == CFArrayGetTypeID()) {
        CFArrayRef array = static_cast<CFArrayRef>(certificates);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            CFTypeRef value = CFArrayGetValueAtIndex(array, i);
            if (value == nullptr || CFGetTypeID(value) != SecCertificateGetTypeID()) {
                return errSecParam;
            }
            made->certificates.push_back(static_cast<SecCertificateRef>(const_cast<void*>(CFRetain(value))));
        }
    }
    if (made->certificates.empty()) {
        return errSecParam;
    }
    // Only the first policy of an array is used. A missing value, an empty array or a non-policy
    // value falls back to a new Basic policy.
    CFTypeRef policy = policies;
    if (policy != nullptr && CFGetTypeID(policy) == CFArrayGetTypeID()) {
        CFArrayRef array = static_cast<CFArrayRef>(policy);
        policy = CFArrayGetCount(array) > 0 ? CFArrayGetValueAtIndex(array, 0) : nullptr;
    }
    if (policy != nullptr && CFGetTypeID(policy) == policyTypeId()) {
        made->policy = static_cast<SecPolicyRef>(const_cast<void*>(CFRetain(policy)));
    } else {
        made->policy = new __SecPolicy(SecPolicyKind::Basic);
    }
    *trust = made.release();
    return errSecSuccess;
}

namespace {

void evaluate(SecTrustRef trust)
{
    if (trust->evaluated) {
        return;
    }
    trust->evaluated = true;
    const bool ssl = trust->policy->kind == SecPolicyKind::Ssl;
    const bool codeSigning = trust->policy->kind == SecPolicyKind::CodeSigning;

    // A fresh store is built for each evaluation, so folder and keychain contents are read at
    // evaluation time.
    X509_STORE* store = X509_STORE_new();
    bool crls = false;
    if (!codeSigning) {
        // The system's TLS CAs and the PEM CA folders vouch for servers,
        // never for code: a CA trusted for a gateway's TLS must not make the
        // gateway's scripts run.
        const std::string systemFolder = systemAnchorFolder();
        if (!systemFolder.empty()) {
            // X509_STORE_load_path adds a lookup by subject-hash file names, so certificates there
            // are found only through such names.
            X509_STORE_load_path(store, systemFolder.c_str());
        }
        // Any folder that yields a CRL turns on CRL checking for the whole chain.
        crls |= addPemFolder(store, platform_home_folder() + "/.quarn/certificates/ca");
        crls |= addPemFolder(store, platform_opt_folder() + "/.quarn/certificates/ca");
    }
    if (!ssl) {
        // The product's code-signing root is a system anchor for the basic
        // and code-signing policies, as the platform's own signing root is
        // elsewhere: signed files and launched programs chain to it.
        if (X509_STORE* roots = SecCodeCreateSigningRootStore()) {
            // get1_all_certs hands out references of its own, and add_cert takes another, so all
            // of them are freed here.
            STACK_OF(X509)* certs = X509_STORE_get1_all_certs(roots);
            for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i) {
                X509_STORE_add_cert(store, sk_X509_value(certs, i));
            }
            sk_X509_pop_free(certs, X509_free);
            X509_STORE_free(roots);
        }
    }
    std::set<std::string> trustedBySetting;
    std::set<std::string> denied;
    bool partialAnchor = false;
    const std::string systemKeychain = _SecSystemKeychainPath();
    // The user keychain is read before the system one; a distrust from either lands in denied.
    for (const std::string& keychain : {_SecUserKeychainPath(), systemKeychain}) {
        std::vector<std::string> trusted, distrusted;
        _SecKeychainReadTrustSettings(keychain, trusted, distrusted);
        denied.insert(distrusted.begin(), distrusted.end());
        // Code is trusted by the system keychain's settings only; either
        // keychain may distrust it.
        if (codeSigning && keychain != systemKeychain) {
            trusted.clear();
        }
        if (trusted.empty()) {
            continue;
        }
        // Each returned certificate is a new reference, released in the loop after the store has
        // taken its own.
        for (SecCertificateRef certificate : _SecKeychainReadCertificates(keychain)) {
            if (std::find(trusted.begin(), trusted.end(), certificate->sha1) != trusted.end()) {
                X509_STORE_add_cert(store, certificate->x509);
                trustedBySetting.insert(certificate->sha1);
                // A trusted-by-setting certificate that is not self-issued needs partial-chain
                // mode to act as an anchor.
                partialAnchor |= !selfIssued(certificate->x509);
            }
            CFRelease(certificate);
        }
    }
    ERR_clear_error();

    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // Input certificates after the first serve only as untrusted intermediates; anchors come
    // solely from the store.
    for (size_t i = 1; i < trust->certificates.size(); ++i) {
        sk_X509_push(untrusted, trust->certificates[i]->x509);
    }
    Findings findings;
    findings.ssl = ssl;
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    int verified = 0;
    STACK_OF(X509)* built = nullptr;
    if (store != nullptr && untrusted != nullptr && ctx != nullptr &&
        X509_STORE_CTX_init(ctx, store, trust->certificates[0]->x509, untrusted) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        // A certificate trusted by a setting ends the chain even when it is
        // not a root; otherwise chains are built up to their root.
        unsigned long flags = partialAnchor ? X509_V_FLAG_PARTIAL_CHAIN : 0;
        // CRL_CHECK_ALL checks every chain member, not only the leaf; members whose issuer has no
        // list are tolerated by verifyCallback.
        if (crls) {
            flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
        }
        X509_VERIFY_PARAM_set_flags(param, flags);
        // At level 2, keys that are too weak, such as RSA below 2048 bits, raise the key-too-small
        // errors that codeOf maps to an unsupported key size.
        X509_VERIFY_PARAM_set_auth_level(param, 2);
        if (ssl) {
            X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
            const std::string& name = trust->policy->serverName;
            unsigned char address[16];
            if (!name.empty()) {
                // The 16-byte buffer fits both address families. An IP literal is matched against
                // IP subject alternative names, and any other name as a host name.
                if (inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1) {
                    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
                } else {
                    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
                }
            }
        }
        X509_STORE_CTX_set_app_data(ctx, &findings);
        X509_STORE_CTX_set_verify_cb(ctx, verifyCallback);
        verified = X509_verify_cert(ctx);
        // get1_chain returns its own references to whatever chain was built, even after a failure,
        // so chain stays usable once the store and context are freed.
        built = X509_STORE_CTX_get1_chain(ctx);
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    ERR_clear_error();

    std::vector<X509*> chain;
    for (int i = 0; built != nullptr && i < sk_X509_num(built); ++i) {
        chain.push_back(sk_X509_value(built, i));
    }
    // When nothing was built, the leaf alone is used, so evidence always has at least one entry.
    if (chain.empty()) {
        chain.push_back(trust->certificates[0]->x509);
    }
    bool untrustedFinding = false;
    bool revoked = false;
    bool fatal = false;
    for (const Finding& f : findings.list) {
        untrustedFinding |= f.code == CSSMERR_TP_NOT_TRUSTED;
        revoked |= f.code == CSSMERR_TP_CERT_REVOKED;
        fatal |= f.code == CSSMERR_TP_VERIFICATION_FAILURE;
    }
    bool isDenied = false;
    for (size_t i = 0; i < chain.size(); ++i) {
        std::vector<unsigned char> der = derOf(chain[i]);
        SecCertificateRef member = _SecCertificateFromDER(der);
        if (member == nullptr) {
            continue;
        }
        std::vector<CSSM_RETURN> codes;
        uint32_t bits = 0;
        for (const Finding& f : findings.list) {
            // Negative depths go to the leaf, and depths beyond the built chain go to its last
            // member; for example, with a two-member chain, depth 3 lands on index 1.
            const size_t depth = std::min(static_cast<size_t>(f.depth > 0 ? f.depth : 0), chain.size() - 1);
            if (depth != i) {
                continue;
            }
            codes.push_back(f.code);
            if (f.code == CSSMERR_TP_CERT_EXPIRED) {
                bits |= CSSM_CERT_STATUS_EXPIRED;
            }
            if (f.code == CSSMERR_TP_CERT_NOT_VALID_YET) {
                bits |= CSSM_CERT_STATUS_NOT_VALID_YET;
            }
        }
        // A distrusted certificate anywhere in the chain turns the whole result into Deny and adds
        // NOT_TRUSTED to that member's codes.
        if (denied.count(member->sha1) != 0) {
            isDenied = true;
            codes.push_back(CSSMERR_TP_NOT_TRUSTED);
        }
        for (SecCertificateRef input : trust->certificates) {
            if (input->der == member->der) {
                bits |= CSSM_CERT_STATUS_IS_IN_INPUT_CERTS;
            }
        }
        const bool last = i + 1 == chain.size();
        // The last member counts as an anchor when a setting trusts it, or when verification
        // returned 1 without any not-trusted finding.
        if (last && (trustedBySetting.count(member->sha1) != 0 || (!untrustedFinding && verified == 1))) {
            bits |= CSSM_CERT_STATUS_IS_IN_ANCHORS;
        }
        if (last && (selfIssued(chain[i]) || (bits & CSSM_CERT_STATUS_IS_IN_ANCHORS) != 0)) {
            bits |= CSSM_CERT_STATUS_IS_ROOT;
        }
        // The reference from _SecCertificateFromDER moves into chain and is released by the
        // destructor.
        trust->chain.push_back(member);
        trust->codes.push_back(codes);
        trust->evidence.push_back(CSSM_TP_APPLE_EVIDENCE_INFO{bits, 0, nullptr, static_cast<uint32_t>(i)});
    }
    // The pointers are filled once codes is complete; they point into trust->codes and stay valid
    // for as long as the trust object lives.
    for (size_t i = 0; i < trust->evidence.size(); ++i) {
        trust->evidence[i].NumStatusCodes = static_cast<uint32_t>(trust->codes[i].size());
        trust->evidence[i].StatusCodes = trust->codes[i].empty() ? nullptr : trust->codes[i].data();
    }
    const bool anchoredBySetting =
        !trust->chain.empty() && trustedBySetting.count(trust->chain.back()->sha1) != 0;
    if (built != nullptr) {
        sk_X509_pop_free(built, X509_free);
    }

    // Precedence is revoked, then denied, then fatal, then any other finding, then a failed
    // verify, then success. Among recoverable findings the lowest depth wins, and ties keep the
    // earliest. Example: an expired leaf at depth 0 and an untrusted root at depth 1 give
    // CERT_EXPIRED.
    if (revoked) {
        trust->result = kSecTrustResultDeny;
        trust->overall = CSSMERR_TP_CERT_REVOKED;
    } else if (isDenied) {
        trust->result = kSecTrustResultDeny;
        trust->overall = CSSMERR_TP_NOT_TRUSTED;
    } else if (fatal) {
        trust->result = kSecTrustResultFatalTrustFailure;
        trust->overall = CSSMERR_TP_VERIFICATION_FAILURE;
    } else if (!findings.list.empty()) {
        trust->result = kSecTrustResultRecoverableTrustFailure;
        const Finding* first = &findings.list.front();
        for (const Finding& f : findings.list) {
            if (f.depth < first->depth) {
                first = &f;
            }
        }
        trust->overall = first->code;
    } else if (verified != 1) {
        trust->result = kSecTrustResultOtherError;
        trust->overall = CSSMERR_TP_VERIFICATION_FAILURE;
    } else {
        // Proceed is reserved for chains ending at a certificate trusted by a keychain setting;
        // other verified chains are Unspecified.
        trust->result = anchoredBySetting ? kSecTrustResultProceed : kSecTrustResultUnspecified;
        trust->overall = 0;
    }
    // The override is applied last, so it replaces everything computed above. The leaf's evidence
    // is refreshed because the insert may move its codes buffer.
    std::lock_guard<std::mutex> hold(anchorFolderLock());
    const EvaluationOverride& forced = evaluationOverride();
    if (forced.active) {
        trust->result = forced.result;
        trust->overall = forced.overall;
        if (!trust->codes.empty()) {
            trust->codes[0].insert(trust->codes[0].end(), forced.leafCodes.begin(), forced.leafCodes.end());
            trust->evidence[0].NumStatusCodes = static_cast<uint32_t>(trust->codes[0].size());
            trust->evidence[0].StatusCodes = trust->codes[0].empty() ? nullptr : trust->codes[0].data();
        }
    }
}

}  // namespace

bool SecTrustEvaluateWithError(SecTrustRef trust, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    if (trust == nullptr) {
        return false;
    }
    evaluate(trust);
    // Only Proceed and Unspecified count as success. The error carries the overall CSSM code in
    // the OSStatus domain, and the caller owns it.
    const bool ok = trust->result == kSecTrustResultProceed || trust->result == kSecTrustResultUnspecified;
    if (!ok && error != nullptr) {
        *error = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainOSStatus, trust->overall, nullptr);
    }
    return ok;
}

OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType* result)
{
    if (trust == nullptr || result == nullptr) {
        return errSecParam;
    }
    // A failed evaluation still returns errSecSuccess; the outcome is reported only through
    // *result.
    evaluate(trust);
    *result = trust->result;
    return errSecSuccess;
}

OSStatus SecTrustGetTrustResult(SecTrustRef trust, SecTrustResultType* result)
{
    // This call never evaluates; it fails until SecTrustEvaluate or SecTrustEvaluateWithError has
    // run.
    if (trust == nullptr || result == nullptr || !trust->evaluated) {
        return errSecParam;
    }
    *result = trust->result;
    return errSecSuccess;
}

OSStatus SecTrustGetResult(SecTrustRef trust, SecTrustResultType* result, CFArrayRef* certChain,
                           CSSM_TP_APPLE_EVIDENCE_INFO** statusChain)
{
    if (trust == nullptr || !trust->evaluated) {
        return errSecParam;
    }
    if (result != nullptr) {
        *result = trust->result;
    }
    if (certChain != nullptr) {
        // The array is ordered leaf first and retains its certificates, and the caller releases
        // it. statusChain is borrowed storage inside the trust object, valid while that object
        // lives.
        std::vector<const void*> values(trust->chain.begin(), trust->chain.end());
        *certChain = CFArrayCreate(kCFAllocatorDefault, values.data(), static_cast<CFIndex>(values.size()),
                                   &kCFTypeArrayCallBacks);
        if (*certChain == nullptr) {
            return errSecAllocate;
        }
    }
    if (statusChain != nullptr) {
        *statusChain = trust->evidence.empty() ? nullptr : trust->evidence.data();
    }
    return errSecSuccess;
}

OSStatus SecTrustGetCssmResultCode(SecTrustRef trust, CSSM_RETURN* resultCode)
{
    if (trust == nullptr || resultCode == nullptr || !trust->evaluated) {
        return errSecParam;
    }
    *resultCode = trust->overall;
    return errSecSuccess;
}

CFStringRef SecCopyErrorMessageString(OSStatus status, void*)
{
    // Statuses in this table get fixed text, and any other becomes "OSStatus <n>". The caller owns
    // the returned string.
    static const std::map<OSStatus, const char*> texts = {
        {errSecSuccess, "No error."},
        {errSecParam, "One or more parameters passed to a function were not valid."},
        {errSecAllocate, "Failed to allocate memory."},
        {errSecAuthFailed, "The user name or passphrase you entered is not correct."},
        {errSecDuplicateItem, "The specified item already exists in the keychain."},
        {errSecItemNotFound, "The specified item could not be found in the keychain."},
        {errSecNoSuchKeychain, "The specified keychain could not be found."},
        {errSecPolicyNotFound, "The specified policy cannot be found."},
        {errSecDecode, "Unable to decode the provided data."},
    };
    auto found = texts.find(status);
    char buffer[64];
    if (found == texts.end()) {
        std::snprintf(buffer, sizeof(buffer), "OSStatus %d", static_cast<int>(status));
    }
    return CFStringCreateWithCString(kCFAllocatorDefault, found != texts.end() ? found->second : buffer,
                                     kCFStringEncodingUTF8);
}
