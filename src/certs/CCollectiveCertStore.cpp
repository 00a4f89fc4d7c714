#include "CCollectiveCertStore.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "ReturnCodes.h"
#include "SecStaticCode.h"

namespace {

std::mutex sm_instanceLock;
CCollectiveCertStore* sm_instance = nullptr;
unsigned int sm_count = 0;

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};

X509* decode(const unsigned char* der, unsigned int length)
{
    const unsigned char* at = der;
    return der ? d2i_X509(nullptr, &at, static_cast<long>(length)) : nullptr;
}

uint32_t reasonFor(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CERT_CONFIRM_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CERT_CONFIRM_NOT_YET_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return CERT_CONFIRM_SIGNATURE_FAILED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return CERT_CONFIRM_ISSUER_NOT_FOUND | CERT_CONFIRM_UNTRUSTED_SOURCE;
    default:
        return CERT_CONFIRM_UNTRUSTED_SOURCE;
    }
}

}  // namespace

unsigned long CCollectiveCertStore::AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder,
                                                 unsigned int storeMask, const std::string&, eCertContextID)
{
    if (storeMask == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CCollectiveCertStore* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(sm_instanceLock);
        if (sm_instance == nullptr) {
            sm_instance = new CCollectiveCertStore;
        }
        ++sm_count;
        instance = sm_instance;
    }
    holder.reset(instance);
    return 0;
}

void CCollectiveCertStore::releaseInstance(CCollectiveCertStore* instance)
{
    std::lock_guard<std::mutex> guard(sm_instanceLock);
    if (instance == nullptr || instance != sm_instance || sm_count == 0) {
        return;
    }
    if (--sm_count == 0) {
        delete sm_instance;
        sm_instance = nullptr;
    }
}

unsigned long CCollectiveCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    if (der == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_verificationCerts.emplace_back(der, der + length);
    return 0;
}

unsigned long CCollectiveCertStore::ClearVerificationCertificates()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_verificationCerts.clear();
    return 0;
}

unsigned long CCollectiveCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                            eCertContextID context, const char*,
                                                            uint32_t& confirmReasons, eCertVerifyRevocationType,
                                                            bool)
{
    confirmReasons = 0;
    if (context == CERT_CONTEXT_ANY) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::unique_ptr<X509, X509Free> leaf(decode(der, length));
    if (!leaf) {
        return CERTIFICATE_ERROR_VERIFY_MALFORMED;
    }
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& bytes : m_verificationCerts) {
            if (X509* cert = decode(bytes.data(), static_cast<unsigned int>(bytes.size()))) {
                sk_X509_push(untrusted.get(), cert);
            }
        }
    }
    std::unique_ptr<X509_STORE, StoreFree> roots(SecCodeCreateSigningRootStore());
    if (!roots) {
        roots.reset(X509_STORE_new());
    }

    std::unique_ptr<X509_STORE_CTX, ContextFree> check(X509_STORE_CTX_new());
    if (!check || X509_STORE_CTX_init(check.get(), roots.get(), leaf.get(), untrusted.get()) != 1) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (X509_verify_cert(check.get()) != 1) {
        confirmReasons = reasonFor(X509_STORE_CTX_get_error(check.get()));
    }
    return 0;
}
