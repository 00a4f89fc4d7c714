// The gateway transport's TLS context and server-certificate verification:
// the client's TLS settings for each connection, the certificate layer's
// judgement of the server chain and the user's say on questionable reasons.
#include "CTransportCurlStatic.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "CAppLog.h"
#include "CCertHelper.h"
#include "CCertificate.h"
#include "CTransportCurlStaticPrivate.h"
#include "CurlTlsLists.h"
#include "ITransportCB.h"
#include "LocalTQPolicyInfo.h"
#include "ReturnCodes.h"

using namespace CTransportCurlStaticPrivate;

namespace {

// Questionable verification results: the user may be asked.
const uint32_t kAskUserCodes[] = {
    CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER,          CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
    CERTIFICATE_ERROR_VERIFY_NAME_FAILED,              CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED,
    CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND,       CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
    CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,    CERTIFICATE_ERROR_VERIFY_POLICY_FAILED,
    CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT,
    CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR,       CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO,
    CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL,         CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND,
    CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR,   CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR,
};
// The collective store selection of server-certificate checks.
constexpr unsigned int kServerCertStores = CERT_STORE_MAC;

// While this function object is empty, certLayerVerify decides instead.
CTransportCurlStatic::ServerCertVerifier g_verifierForTesting;

// This is a linear scan of kAskUserCodes. A match means the user may still be asked instead of the
// certificate being rejected outright.
bool isAskUserCode(long code)
{
    for (uint32_t candidate : kAskUserCodes) {
        if (static_cast<uint32_t>(code) == candidate)
            return true;
    }
    return false;
}

}  // namespace

// Passing an empty function restores the certificate layer's judgement.
void CTransportCurlStatic::SetServerCertVerifierForTesting(ServerCertVerifier verifier)
{
    g_verifierForTesting = std::move(verifier);
}

// libcurl calls this with each new TLS context before the handshake. Any non-OK return ends the
// transfer. Besides fixing TLS settings, it records m_digestFormat and m_tls13SigningAllowed,
// which the signing and certificate-request callbacks read later in the same handshake.
CURLcode CTransportCurlStatic::SslCtxFun(CURL*, void* sslctx, void* object)
{
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
    CTransportCurlStatic* transport = static_cast<CTransportCurlStatic*>(object);
    if (ctx == nullptr || transport == nullptr)
        return CURLE_FAILED_INIT;
    // libcurl creates the context with TLS_client_method already; the
    // version range below narrows it.
    // The accepted versions; never a legacy (unsafe) renegotiation.
    if (SSL_CTX_set_min_proto_version(ctx, kTlsMinVersion) != 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set minimum TLS protocol version");
        return CURLE_FAILED_INIT;
    }
    // Clearing these options means the client refuses servers without secure renegotiation
    // support.
    SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
    std::string clientSigAlgs;
    // Without a client certificate, TLS 1.3 stays allowed. GetClientSignCapabilities may clear it
    // for a certificate that cannot sign for TLS 1.3.
    bool tls13 = true;
    if (transport->GetClientCert() != nullptr) {
        eRSADigestFormat format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
        unsigned long rc = transport->GetClientCert()->GetClientSignCapabilities(clientSigAlgs, tls13, format);
        transport->m_digestFormat = format;
        // A failed capability query is only logged. The context is still built with the defaults,
        // and no client sigalgs list is set when the list is empty.
        if (rc != 0 || clientSigAlgs.empty())
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificate::GetClientSignCapabilities",
                       static_cast<unsigned int>(rc));
    }
    transport->m_tls13SigningAllowed = tls13;
    if (SSL_CTX_set_max_proto_version(ctx, kTlsMaxVersion) != 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set maximum TLS protocol version");
        return CURLE_FAILED_INIT;
    }
    // A refused TLS 1.3 suite list is only logged, while a refused TLS 1.2 cipher list aborts with
    // CURLE_SSL_CIPHER.
    if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Failed to set ciphersuite list");
    if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1)
        return CURLE_SSL_CIPHER;
    // SSL_VERIFY_PEER together with a cert_verify_callback replaces OpenSSL's own chain
    // verification with PeerCertVerifyCB.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, PeerCertVerifyCB, transport);
    // The slot is allocated once per process and shared through CTransportCurlStaticPrivate.
    // ClientCertRequestCB reads the transport back from it.
    if (g_sslCtxIndex == -1)
        g_sslCtxIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (g_sslCtxIndex == -1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_get_ex_new_index failed");
        return CURLE_FAILED_INIT;
    }
    SSL_CTX_set_ex_data(ctx, g_sslCtxIndex, transport);
    SSL_CTX_set_client_cert_cb(ctx, ClientCertRequestCB);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Calling SSL_CTX_set1_sigalgs_list(ctx, %s)", kSigAlgs);
    // A refused signature-algorithm list is only logged, and OpenSSL's defaults then apply.
    if (SSL_CTX_set1_sigalgs_list(ctx, kSigAlgs) != 1)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_set1_sigalgs_list failed");
    // The algorithms the client may sign with are limited to those the client certificate reported
    // it can produce.
    if (!clientSigAlgs.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Calling SSL_CTX_set1_client_sigalgs_list(ctx, %s)",
                      clientSigAlgs.c_str());
        if (SSL_CTX_set1_client_sigalgs_list(ctx, clientSigAlgs.c_str()) != 1)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_set1_client_sigalgs_list failed");
    }
    return CURLE_OK;
}

// The previous server certificate object is dropped before opening the new one, so a failed open
// leaves none. The pins are set before verification, and any error code from these steps is
// returned as is.
long CTransportCurlStatic::certLayerVerify(X509_STORE_CTX* storeCtx, X509* leaf, const std::string& host,
                                           unsigned int stores, std::string& thumbprint, unsigned int& reasons)
{
    long rc = 0;
    CCertHelper helper(rc, stores, getUserName());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper", static_cast<unsigned int>(rc));
        return rc;
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    rc = static_cast<long>(CCertHelper::X509ToDER(leaf, length, der));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper::X509ToDER", static_cast<unsigned int>(rc));
        return rc;
    }
    m_serverCert.reset();
    CCertificate* opened = nullptr;
    rc = static_cast<long>(helper.OpenCertificate(length, der, opened));
    delete[] der;
    if (rc != 0 || opened == nullptr) {
        delete opened;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertStore::OpenCertificate", static_cast<unsigned int>(rc));
        return rc != 0 ? rc : static_cast<long>(CTRANSPORT_ERROR_NULL_POINTER);
    }
    m_serverCert.reset(opened);
    rc = static_cast<long>(helper.SetCertificatePinList(m_certificatePins));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper::SetCertificatePinList", static_cast<unsigned int>(rc));
        return rc;
    }
    return static_cast<long>(helper.VerifyServerCertificate(storeCtx, CERT_CONTEXT_SSL_SERVER, host.c_str(),
                                                            thumbprint, reasons, eCertVerifyRevocationType(2), true,
                                                            kServerCertStores));
}

// The result is kept in m_verificationResult for the request to translate. OpenSSL gets 1 (accept)
// only for 0 and 0 (fail the handshake) for anything else.
int CTransportCurlStatic::PeerCertVerifyCB(X509_STORE_CTX* storeCtx, void* object)
{
    CTransportCurlStatic* transport = static_cast<CTransportCurlStatic*>(object);
    if (storeCtx == nullptr || transport == nullptr)
        return 0;
    const long rc = transport->verifyServerCertificate(storeCtx);
    transport->m_verificationResult = rc;
    return rc == 0 ? 1 : 0;
}

long CTransportCurlStatic::verifyServerCertificate(X509_STORE_CTX* storeCtx)
{
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    if (leaf == nullptr)
        return CTRANSPORT_ERROR_UNKNOWN;
    unsigned char* derBytes = nullptr;
    const int derLength = i2d_X509(leaf, &derBytes);
    if (derLength <= 0)
        return CTRANSPORT_ERROR_UNKNOWN;
    // A copy of the leaf's DER is kept to hand to the owner's callback if the user is asked.
    std::vector<unsigned char> der(derBytes, derBytes + derLength);
    OPENSSL_free(derBytes);

    unsigned int stores = kServerCertStores;
    if (m_policyInfo)
        stores &= ~m_policyInfo->ExcludeCertStores();
    // The host checked is that of m_origURL.
    const std::string host = m_origURL.m_host;
    std::string thumbprint;
    unsigned int reasons = 0;
    long rc = g_verifierForTesting ? g_verifierForTesting(storeCtx, host, m_certificatePins, stores, thumbprint, reasons)
                                   : certLayerVerify(storeCtx, leaf, host, stores, thumbprint, reasons);
    // The thumbprint is recorded whenever one is returned, including for certificates that are
    // then rejected.
    if (!thumbprint.empty())
        m_peerCertThumbprint = thumbprint;
    // A certificate is trusted without question only when the code is 0 and no confirm-reason bits
    // are set.
    if (rc == 0 && reasons == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Return success from VerifyServerCertificate");
        return 0;
    }
    // The reasons are stored before any decision, so they are available whatever the outcome.
    setCertConfirmReasons(reasons);
    // A nonzero code outside kAskUserCodes rejects the certificate with that code.
    if (rc != 0 && !isAskUserCode(rc)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper::VerifyServerCertificate", static_cast<unsigned int>(rc));
        return rc;
    }
    // The user may decide only if at least one ask-user bit is set and no refuse bit is. For
    // example, code 0 with a refuse bit is rejected here.
    if ((reasons & CERT_CONFIRM_ASK_USER_MASK) == 0 || (reasons & CERT_CONFIRM_REFUSE_MASK) != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the received server certificate");
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // Always-on mode and strict trust mode deny the user the choice.
    if (IsAlwaysOnEnabled())
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON;
    if (m_policyInfo && m_policyInfo->StrictCertTrustMode())
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    if (m_pTransportCB == nullptr)
        return CTRANSPORT_ERROR_PEER_CERT;
    // The owner's callback decides the outcome: 0 accepts the certificate, and any other code
    // rejects it.
    rc = m_pTransportCB->OnPeerCertVerificationError(host, reasons, der);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ITransportCB::OnPeerCertVerificationError",
                   static_cast<unsigned int>(rc));
    return rc;
}
