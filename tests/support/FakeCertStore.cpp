/*
 * Install keeps the per-type configurations in a file-level map and registers a factory with the
 * collective store that builds a FakeCertStore for each configured type. Each store enters itself
 * in a second map, so tests reach it through Get while it lives. Verification either returns a
 * scripted verdict or builds a real OpenSSL chain over the configured roots and the added
 * verification certificates, then checks pins against that chain. Opened certificates are
 * FakeStoreCertificate objects that point back at their store, so deletions are counted there.
 */
#include "support/FakeCertStore.h"

#include <openssl/evp.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "CCollectiveCertStore.h"
#include "COpenSSLCertUtils.h"
#include "ReturnCodes.h"
#include "support/TestCertificates.h"

namespace {

std::map<unsigned int, FakeStoreConfig> g_configs;
std::map<unsigned int, FakeCertStore*> g_live;

// Returns null for bytes that do not parse. d2i advances only the local copy of the data pointer.
X509* decode(const std::vector<unsigned char>& der)
{
    const unsigned char* at = der.data();
    return d2i_X509(nullptr, &at, static_cast<long>(der.size()));
}

// Only three verification errors get reasons of their own. Every other error, an unknown issuer
// included, maps to an untrusted source.
unsigned int reasonFor(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CERT_CONFIRM_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CERT_CONFIRM_NOT_YET_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return CERT_CONFIRM_SIGNATURE_FAILED;
    default:
        return CERT_CONFIRM_UNTRUSTED_SOURCE;
    }
}

}  // namespace

std::string PinOf(X509* certificate)
{
    std::vector<unsigned char> info;
    // An unreadable key yields an empty pin.
    if (COpenSSLCertUtils::GetSubjectPublicKeyInfo(certificate, info) != 0) {
        return "";
    }
    // 64 bytes is the SHA-512 digest size, so length comes back as 64.
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_Digest(info.data(), info.size(), digest, &length, EVP_sha512(), nullptr);
    return UpperHex(digest, length);
}

FakeCertStore::FakeCertStore(unsigned int type, const FakeStoreConfig& config) : CCertStore(type), m_config(config)
{
    // A later store of the same type replaces the earlier one in the live map.
    g_live[type] = this;
}

FakeCertStore::~FakeCertStore()
{
    auto it = g_live.find(GetStoreType());
    // The entry is erased only if it still names this store, so destroying an older, replaced
    // store leaves the newer one reachable.
    if (it != g_live.end() && it->second == this) {
        g_live.erase(it);
    }
}

void FakeCertStore::Install(const std::map<unsigned int, FakeStoreConfig>& configs)
{
    g_configs = configs;
    // The lambda reads g_configs when it is called. An unconfigured type reports no store and
    // returns null. Each store gets its own copy of its configuration.
    CCollectiveCertStore::SetStoreFactory([](long& result, const std::string&, unsigned int type) -> CCertStore* {
        auto it = g_configs.find(type);
        if (it == g_configs.end()) {
            result = CERTSTORE_ERROR_NO_STORE;
            return nullptr;
        }
        // The configured openResult is reported even though a store is still returned, so a
        // failing construction can be scripted.
        result = it->second.openResult;
        return new FakeCertStore(type, it->second);
    });
}

void FakeCertStore::Uninstall()
{
    CCollectiveCertStore::SetStoreFactory(nullptr);
    g_configs.clear();
}

FakeCertStore* FakeCertStore::Get(unsigned int type)
{
    auto it = g_live.find(type);
    return it == g_live.end() ? nullptr : it->second;
}

unsigned long FakeCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certificates)
{
    // Only client certificates are listed; any other type reports not found.
    if (type != CERT_TYPE_CLIENT) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    for (const auto& der : m_config.clientCerts) {
        CCertificate* certificate = nullptr;
        // A certificate that fails to open is skipped, and the call still returns 0.
        if (OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), certificate) == 0) {
            certificates.push_back(certificate);
        }
    }
    return 0;
}

unsigned long FakeCertStore::OpenCertificate(unsigned int length, const unsigned char* der,
                                             CCertificate*& certificate)
{
    long result = 0;
    // The unique_ptr frees the certificate if Open fails; on success, ownership passes to the
    // caller.
    std::unique_ptr<FakeStoreCertificate> opened(new FakeStoreCertificate(result, GetStoreType(), this));
    unsigned long rc = opened->Open(length, der);
    if (rc != 0) {
        return rc;
    }
    certificate = opened.release();
    return 0;
}

unsigned long FakeCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain)
{
    // The certificate itself, then issuers found among the roots and verification certificates.
    unsigned int length = 0;
    unsigned char* der = nullptr;
    if (certificate == nullptr || certificate->GetCertDERAlloc(length, der) != 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The bytes are copied before the buffer the certificate allocated is freed.
    std::vector<unsigned char> current(der, der + length);
    delete[] der;
    // Roots come before verification certificates in the pool, so a root wins when both could have
    // issued the current link.
    std::vector<std::vector<unsigned char>> pool = m_config.roots;
    pool.insert(pool.end(), verificationCerts.begin(), verificationCerts.end());
    // At most 8 links are returned, which also ends any cycle of certificates that issue each
    // other.
    for (int depth = 0; depth < 8; ++depth) {
        CCertificate* link = nullptr;
        // A link that fails to open ends the chain with the links collected so far, still
        // returning 0.
        if (OpenCertificate(static_cast<unsigned int>(current.size()), current.data(), link) != 0) {
            break;
        }
        chain.push_back(link);
        X509* x = decode(current);
        bool found = false;
        // A self-signed link matches no candidate, so the walk stops there. For example, a leaf
        // issued by an intermediate that a configured root issued gives three links, the last one
        // self-signed.
        bool selfSigned = X509_check_issued(x, x) == X509_V_OK;
        for (const auto& candidate : pool) {
            X509* issuer = decode(candidate);
            if (!selfSigned && issuer != nullptr && X509_check_issued(issuer, x) == X509_V_OK) {
                current = candidate;
                found = true;
            }
            X509_free(issuer);
            if (found) {
                break;
            }
        }
        X509_free(x);
        if (!found) {
            break;
        }
    }
    return 0;
}

unsigned long FakeCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    verificationCerts.emplace_back(der, der + length);
    return 0;
}

unsigned long FakeCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID,
                                                     const char*, unsigned int& confirmReasons,
                                                     eCertVerifyRevocationType, bool)
{
    ++verifyCalls;
    // The pins and the count of verification certificates are snapshotted at each call, so tests
    // can check what was in effect then even after later changes.
    pinsAtVerify = m_certificatePinList;
    verificationCertsAtVerify = verificationCerts.size();
    // Scripted mode applies when there are no roots and no root store: the configured reasons are
    // ORed in and the configured result is returned, with no pin check.
    if (m_config.roots.empty() && !m_config.rootStore) {
        confirmReasons |= m_config.reasons;
        return m_config.result;
    }
    // A null from the rootStore callback falls back to an empty store, to which the configured
    // roots are then added.
    X509_STORE* roots = m_config.rootStore ? m_config.rootStore() : X509_STORE_new();
    if (roots == nullptr) {
        roots = X509_STORE_new();
    }
    for (const auto& root : m_config.roots) {
        X509* x = decode(root);
        // The store takes its own reference to the certificate, so the decoded copy is freed here.
        X509_STORE_add_cert(roots, x);
        X509_free(x);
    }
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (const auto& bytes : verificationCerts) {
        // The pushed certificates belong to the stack and are released by sk_X509_pop_free below.
        sk_X509_push(untrusted, decode(bytes));
    }
    X509* leaf = decode(std::vector<unsigned char>(der, der + length));
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, roots, leaf, untrusted);
    unsigned int reasons = 0;
    // A failure adds one reason, mapped from the error the context reports.
    if (X509_verify_cert(context) != 1) {
        reasons |= reasonFor(X509_STORE_CTX_get_error(context));
    }
    unsigned long result = 0;
    // Pins are checked against whatever chain the verifier built, even when verification failed.
    // Any member of that chain, from leaf to root, can match.
    if (!m_certificatePinList.empty()) {
        bool pinned = false;
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
        for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
            const std::string pin = PinOf(sk_X509_value(chain, i));
            pinned = pinned || std::find(m_certificatePinList.begin(), m_certificatePinList.end(), pin) !=
                                   m_certificatePinList.end();
        }
        if (!pinned) {
            reasons |= CERT_CONFIRM_PIN_FAILED;
            result = CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
        }
    }
    X509_STORE_CTX_free(context);
    X509_free(leaf);
    sk_X509_pop_free(untrusted, X509_free);
    X509_STORE_free(roots);
    confirmReasons |= reasons;
    // A pin failure returns its own error code; otherwise the base class turns the collected
    // reasons into a status code.
    return result != 0 ? result : CCertStore::GetStatusCodeFromConfirmReasons(reasons);
}

unsigned long FakeCertStore::ClearVerificationCertificates()
{
    verificationCerts.clear();
    return 0;
}

unsigned long FakeCertStore::ImportPKCS12(unsigned int length, const unsigned char* data, const std::string&,
                                          const std::string&, CCertificate*& certificate)
{
    // Every import is recorded, and the first client certificate stands in for the imported one.
    // With no client certificates configured, the call succeeds with a null certificate.
    imported.emplace_back(data, data + length);
    certificate = nullptr;
    if (m_config.clientCerts.empty()) {
        return 0;
    }
    const auto& der = m_config.clientCerts.front();
    return OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), certificate);
}

unsigned long FakeCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string&, eCertType,
                                               CCertificate** certificate)
{
    imported.push_back(der);
    if (certificate != nullptr) {
        return OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), *certificate);
    }
    return 0;
}

bool FakeCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType)
{
    // A certificate counts as in the store only if its exact bytes were imported through this
    // store; the type is ignored.
    return std::find(imported.begin(), imported.end(), der) != imported.end();
}
