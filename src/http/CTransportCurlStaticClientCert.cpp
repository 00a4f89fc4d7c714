// The gateway transport's client certificate: the answer to the server's
// certificate request with its issuing chain, and the key object whose
// signing goes to the certificate, whose private key stays in its store.
#include "CTransportCurlStatic.h"

#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "CAppLog.h"
#include "CCertHelper.h"
#include "CCertPKCS7.h"
#include "CCertificate.h"
#include "COpenSSLCertUtils.h"
#include "COpensslUtility.h"
#include "CTransportCurlStaticPrivate.h"
#include "LocalTQPolicyInfo.h"
#include "ReturnCodes.h"

using namespace CTransportCurlStaticPrivate;

int CTransportCurlStatic::ClientCertRequestCB(SSL* ssl, X509** cert, EVP_PKEY** key)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Client certificate requested by peer");
    // OpenSSL calls this when the server asks for a client certificate. On 1 it hands over the
    // certificate and signing key, and OpenSSL takes ownership of both. On 0 no certificate is
    // sent and the handshake goes on. The -1 returns mark internal failures, which OpenSSL does
    // not treat as "no certificate".
    if (ssl == nullptr || cert == nullptr || key == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "All parameters are NULL.");
        return -1;
    }
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    if (ctx == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SSL_get_SSL_CTX", CTRANSPORT_ERROR_NULL_POINTER);
        return -1;
    }
    CTransportCurlStatic* transport =
        g_sslCtxIndex == -1 ? nullptr : static_cast<CTransportCurlStatic*>(SSL_CTX_get_ex_data(ctx, g_sslCtxIndex));
    if (transport == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL pointer");
        return -1;
    }
    // The request is recorded before the checks that follow, so it is noted even when no
    // certificate is sent. SetClientCert relies on this flag to start a new connection for the
    // next request.
    transport->SetClientAuthCertNeeded();
    if (transport->GetClientCert() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "No client certificate.");
        return 0;
    }
    // m_tls13SigningAllowed was set by SslCtxFun from the certificate's signing capabilities for
    // this context. When it is false on a TLS 1.3 connection, no certificate is offered.
    if (SSL_version(ssl) >= TLS1_3_VERSION && !transport->m_tls13SigningAllowed) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Not signing due to TLS 1.3 unsupported for this client cert");
        return 0;
    }
    CCertificate* certificate = transport->GetClientCert();
    unsigned int derLength = 0;
    unsigned char* der = nullptr;
    // The DER copy is allocated by the certificate and freed with delete[] once d2i_X509 has
    // parsed it. On failure the copy is left untouched.
    unsigned long rc = certificate->GetCertDERAlloc(derLength, der);
    if (rc != 0 || der == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificate::GetCertDERAlloc", static_cast<unsigned int>(rc));
        return -1;
    }
    const unsigned char* cursor = der;
    // d2i_X509 advances cursor past the parsed bytes, so the original der pointer is the one
    // released.
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(derLength));
    delete[] der;
    if (x509 == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "d2i_X509 failed");
        return -1;
    }
    // X509_get_pubkey returns its own reference. makeSigningKey takes another for
    // m_clientPublicKey, so freeing this one right after leaves the key alive.
    EVP_PKEY* publicKey = X509_get_pubkey(x509);
    if (publicKey == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_get_pubkey failed");
        X509_free(x509);
        return -1;
    }
    EVP_PKEY* signingKey = transport->makeSigningKey(publicKey);
    EVP_PKEY_free(publicKey);
    if (signingKey == nullptr) {
        X509_free(x509);
        return -1;
    }
    // The subject is used only for logging; X509_NAME_oneline truncates it to fit the 512-byte
    // buffer.
    char subject[512] = {0};
    X509_NAME_oneline(X509_get_subject_name(x509), subject, sizeof(subject));
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Using client cert: %s", subject);

    // The issuing chain from the certificate stores; without it the
    // certificate goes alone.
    STACK_OF(X509)* chain = nullptr;
    {
        long result = 0;
        CCertPKCS7 pkcs7(result);
        if (result != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertPKCS7::CCertPKCS7", static_cast<unsigned int>(result));
        } else {
            // The chain is looked up in every store except those the policy excludes, the same
            // selection the server check uses.
            unsigned int stores = CERT_STORE_ALL;
            if (transport->m_policyInfo)
                stores &= ~transport->m_policyInfo->ExcludeCertStores();
            CCertHelper helper(result, stores, getUserName());
            if (result != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper", static_cast<unsigned int>(result));
            } else if ((rc = helper.GetCertPKCS7(certificate, pkcs7)) != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertPKCS7::GetPKCS7", static_cast<unsigned int>(rc));
            } else if ((rc = pkcs7.GetX509StackAlloc(chain)) != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertPKCS7::GetX509Stack", static_cast<unsigned int>(rc));
                chain = nullptr;
            }
        }
    }
    // When the server names acceptable CAs, the certificate is offered only if its own issuer, or
    // the issuer of any chain member, is one of them. An absent or empty list offers it
    // unconditionally.
    STACK_OF(X509_NAME)* caNames = SSL_get_client_CA_list(ssl);
    if (caNames == nullptr || sk_X509_NAME_num(caNames) == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "SSL_get_client_CA_list returned NULL");
    } else {
        bool issuerFound = false;
        // The lambda compares the candidate's issuer name with each of the server's CA names in
        // turn.
        auto matches = [caNames](X509* candidate) {
            for (int i = 0; i < sk_X509_NAME_num(caNames); ++i) {
                if (X509_NAME_cmp(X509_get_issuer_name(candidate), sk_X509_NAME_value(caNames, i)) == 0)
                    return true;
            }
            return false;
        };
        issuerFound = matches(x509);
        // The chain's element 0 is the certificate itself, so its issuer is tested a second time;
        // the loop stops at the first match.
        for (int i = 0; chain != nullptr && !issuerFound && i < sk_X509_num(chain); ++i)
            issuerFound = sk_X509_value(chain, i) != nullptr && matches(sk_X509_value(chain, i));
        if (!issuerFound) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Issuer not found in CA Names from server for cert: %s", subject);
            COpenSSLCertUtils::FreeX509Stack(chain);
            EVP_PKEY_free(signingKey);
            X509_free(x509);
            // Everything built so far is released. Returning 0 makes the handshake go on without a
            // client certificate instead of offering one the server would not accept.
            return 0;
        }
    }
    // Element 0 is the certificate itself; the others go along as the chain.
    for (int i = 1; chain != nullptr && i < sk_X509_num(chain); ++i) {
        X509* extra = sk_X509_value(chain, i);
        if (extra == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "unexpected null pointer in X509 stack");
            break;
        }
        X509_up_ref(extra);
        // On refusal the reference taken just before is dropped. The remaining chain is skipped,
        // but the certificate is still sent.
        if (SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) {
            X509_free(extra);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_add_extra_chain_cert %s",
                          COpensslUtility::GetLastOpenSSLError().c_str());
            break;
        }
    }
    // The stack and its own references are freed; the context and the X509 handed to OpenSSL keep
    // theirs.
    COpenSSLCertUtils::FreeX509Stack(chain);
    *cert = x509;
    *key = signingKey;
    return 1;
}

// ---- signing with a client certificate whose private key stays in its store
//
// OpenSSL signs the handshake with a key object built from the certificate's
// public key whose RSA or EC method hands the signature to the certificate
// object. Such a key is "foreign" to OpenSSL 3, which therefore calls its
// method instead of a provider.

namespace {

// These are ex-data indexes, allocated once in makeSigningKey and shared by every transport. While
// an index is still -1, the callbacks find no transport and fail.
int g_rsaIndex = -1;
int g_ecIndex = -1;

// The digest length in bytes decides the hash. For example, 32 bytes means SHA-256, and 36 bytes
// means MD5 and SHA-1 concatenated (16 + 20). Any other length gives HASH_ALG_NONE.
eHashAlg hashFromLength(unsigned int length)
{
    switch (length) {
    case 16:
        return HASH_ALG_MD5;
    case 20:
        return HASH_ALG_SHA1;
    case 32:
        return HASH_ALG_SHA256;
    case 36:
        return HASH_ALG_MD5SHA1;
    case 48:
        return HASH_ALG_SHA384;
    case 64:
        return HASH_ALG_SHA512;
    default:
        return HASH_ALG_NONE;
    }
}

}  // namespace

// The certificate signs the digest. Bad-password and provider or sign failures set m_passwordError
// or m_signHashError for the owner to inspect. The certificate's code is returned unchanged, and 0
// means success.
long CTransportCurlStatic::signWithClientCert(const unsigned char* digest, unsigned int digestLength,
                                              unsigned char* signature, unsigned int& signatureLength,
                                              eHashAlg algorithm, eRSAPaddingType padding)
{
    CCertificate* certificate = GetClientCert();
    if (certificate == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to retrieve certificate data");
        return CTRANSPORT_ERROR_NULL_POINTER;
    }
    unsigned long rc = certificate->SignHash(digest, digestLength, signature, signatureLength, algorithm, padding);
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "CCertificate::SignHash",
                               static_cast<unsigned int>(rc), "Bad password", nullptr);
        m_passwordError = true;
    } else if (rc == CERTIFICATE_ERROR_PROVIDER_ERROR || rc == CERTIFICATE_ERROR_SIGN_FAILED) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "CCertificate::SignHash",
                               static_cast<unsigned int>(rc), "SignHash failed", nullptr);
        m_signHashError = true;
    } else if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificate::SignHash", static_cast<unsigned int>(rc));
    }
    return static_cast<long>(rc);
}

// PKCS#1 v1.5 signature of a digest (TLS 1.2 "RSA+SHA..."): the
// certificate pads it itself, or receives the padded block.
int CTransportCurlStatic::RSASignCB(int type, const unsigned char* digest, unsigned int digestLength,
                                    unsigned char* signature, unsigned int* signatureLength, const RSA* rsa)
{
    // The owning transport is found through the RSA key's ex-data slot, which makeSigningKey
    // filled with this.
    CTransportCurlStatic* transport =
        g_rsaIndex == -1 ? nullptr : static_cast<CTransportCurlStatic*>(RSA_get_ex_data(rsa, g_rsaIndex));
    if (transport == nullptr || digest == nullptr || signature == nullptr || signatureLength == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return 0;
    }
    const eHashAlg algorithm = hashFromLength(digestLength);
    if (algorithm == HASH_ALG_NONE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported digest length %d bits", static_cast<int>(digestLength * 8));
        return 0;
    }
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
    // The hash inferred from the length must be the one OpenSSL names in type. NID_md5_sha1 is
    // exempt because it has no single digest to compare against.
    if (md == nullptr || (type != NID_md5_sha1 && EVP_MD_get_type(md) != type)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest type does not match");
        return 0;
    }
    // size is the modulus length in bytes, for example 256 for a 2048-bit key. The signature
    // length is reported as size, whatever length the certificate returns.
    const unsigned int size = static_cast<unsigned int>(RSA_size(rsa));
    unsigned int length = size;
    long rc;
    // A certificate that wants padded input gets the full PKCS#1 block built here, with padding 0.
    // Otherwise it receives the bare digest and pads it itself with PKCS#1.
    if (transport->m_digestFormat == RSA_DIGEST_FORMAT_PADDED) {
        std::vector<unsigned char> block(digest, digest + digestLength);
        rc = static_cast<long>(
            COpenSSLCertUtils::AddRSAPaddingToDigest(block, transport->m_clientPublicKey, algorithm, RSA_PADDING_PKCS1));
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::AddRSAPaddingToDigest", static_cast<unsigned int>(rc));
            return 0;
        }
        rc = transport->signWithClientCert(block.data(), static_cast<unsigned int>(block.size()), signature, length,
                                           algorithm, eRSAPaddingType(0));
    } else {
        rc = transport->signWithClientCert(digest, digestLength, signature, length, algorithm, RSA_PADDING_PKCS1);
    }
    if (rc != 0)
        return 0;
    *signatureLength = size;
    return 1;
}

// The raw private-key operation on a block OpenSSL already padded (PSS).
int CTransportCurlStatic::RSAPrivEncCB(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    // The raw private-key callback for blocks OpenSSL prepares itself. A full-length block with
    // RSA_NO_PADDING (already PSS-encoded) is taken as is, while PKCS#1 input is padded to type 1
    // here. It returns size on success and -1 on failure.
    CTransportCurlStatic* transport =
        g_rsaIndex == -1 ? nullptr : static_cast<CTransportCurlStatic*>(RSA_get_ex_data(rsa, g_rsaIndex));
    const int size = RSA_size(rsa);
    if (transport == nullptr || from == nullptr || to == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return -1;
    }
    std::vector<unsigned char> block;
    if (padding == RSA_NO_PADDING && length == size) {
        block.assign(from, from + length);
    } else if (padding == RSA_PKCS1_PADDING) {
        block.resize(static_cast<size_t>(size));
        if (RSA_padding_add_PKCS1_type_1(block.data(), size, from, length) != 1)
            return -1;
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected RSA padding type");
        return -1;
    }
    // Only a certificate that signs padded blocks can perform this raw operation. With any other
    // digest format, the callback fails after the block is built.
    if (transport->m_digestFormat != RSA_DIGEST_FORMAT_PADDED) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected RSA padding type");
        return -1;
    }
    unsigned int signatureLength = static_cast<unsigned int>(size);
    // HASH_ALG_NONE and padding 0 tell the certificate that the block is opaque and complete.
    if (transport->signWithClientCert(block.data(), static_cast<unsigned int>(block.size()), to, signatureLength,
                                      HASH_ALG_NONE, eRSAPaddingType(0)) != 0)
        return -1;
    return size;
}

// kinv and r are ignored because the certificate picks its own nonce. The certificate returns r
// and s concatenated at equal length; for example, a 64-byte P-256 result splits into two 32-byte
// halves. MD5 and MD5+SHA-1 digest lengths are refused.
ECDSA_SIG* CTransportCurlStatic::ECSignSigCB(const unsigned char* digest, int digestLength, const BIGNUM*,
                                             const BIGNUM*, EC_KEY* ec)
{
    CTransportCurlStatic* transport =
        g_ecIndex == -1 ? nullptr : static_cast<CTransportCurlStatic*>(EC_KEY_get_ex_data(ec, g_ecIndex));
    if (transport == nullptr || digest == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return nullptr;
    }
    const eHashAlg algorithm = hashFromLength(static_cast<unsigned int>(digestLength));
    if (algorithm == HASH_ALG_NONE || algorithm == HASH_ALG_MD5SHA1 || algorithm == HASH_ALG_MD5) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported digest length %d bits", digestLength * 8);
        return nullptr;
    }
    // 256 bytes is the room offered to the certificate. A zero or odd result length cannot be
    // split into r and s, so it is rejected.
    std::vector<unsigned char> raw(256);
    unsigned int length = static_cast<unsigned int>(raw.size());
    if (transport->signWithClientCert(digest, static_cast<unsigned int>(digestLength), raw.data(), length, algorithm,
                                      eRSAPaddingType(0)) != 0 ||
        length == 0 || length % 2 != 0 || length > raw.size())
        return nullptr;
    BIGNUM* r = BN_bin2bn(raw.data(), static_cast<int>(length / 2), nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + length / 2, static_cast<int>(length / 2), nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of r and s only on success. On any failure all three are
    // freed here; the BN_free and ECDSA_SIG_free calls accept null.
    if (r == nullptr || s == nullptr || sig == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return nullptr;
    }
    return sig;
}

// This wraps ECSignSigCB and DER-encodes the result into the caller's signature buffer.
// i2d_ECDSA_SIG advances out, so signature still points at the start.
int CTransportCurlStatic::ECSignCB(int, const unsigned char* digest, int digestLength, unsigned char* signature,
                                   unsigned int* signatureLength, const BIGNUM* kinv, const BIGNUM* r, EC_KEY* ec)
{
    ECDSA_SIG* sig = ECSignSigCB(digest, digestLength, kinv, r, ec);
    if (sig == nullptr || signature == nullptr || signatureLength == nullptr) {
        ECDSA_SIG_free(sig);
        return 0;
    }
    unsigned char* out = signature;
    const int length = i2d_ECDSA_SIG(sig, &out);
    ECDSA_SIG_free(sig);
    if (length <= 0)
        return 0;
    *signatureLength = static_cast<unsigned int>(length);
    return 1;
}

// The RSA and EC methods are built once, as function statics shared by all transports. The RSA
// method copies OpenSSL's default and replaces only sign and priv_enc, so public-key operations
// stay OpenSSL's own.
EVP_PKEY* CTransportCurlStatic::makeSigningKey(EVP_PKEY* publicKey)
{
    static RSA_METHOD* rsaMethod = [] {
        RSA_METHOD* method = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (method != nullptr) {
            RSA_meth_set1_name(method, "velmora client certificate");
            RSA_meth_set_sign(method, &RSASignCB);
            RSA_meth_set_priv_enc(method, &RSAPrivEncCB);
        }
        return method;
    }();
    static EC_KEY_METHOD* ecMethod = [] {
        EC_KEY_METHOD* method = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        if (method != nullptr) {
            // The default sign_setup is kept; only the two signing entries go to the certificate.
            int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
            EC_KEY_METHOD_get_sign(method, nullptr, &setup, nullptr);
            EC_KEY_METHOD_set_sign(method, &ECSignCB, setup, &ECSignSigCB);
        }
        return method;
    }();
    // Any key from a previous request is released. The transport holds its own reference, which
    // RSASignCB uses for padding.
    if (m_clientPublicKey != nullptr)
        EVP_PKEY_free(m_clientPublicKey);
    m_clientPublicKey = publicKey;
    EVP_PKEY_up_ref(publicKey);
    EVP_PKEY* key = EVP_PKEY_new();
    if (key == nullptr)
        return nullptr;
    const int type = EVP_PKEY_get_base_id(publicKey);
    if (type == EVP_PKEY_RSA) {
        if (g_rsaIndex == -1)
            g_rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        // EVP_PKEY_get1_RSA returns an extra reference. On success EVP_PKEY_assign_RSA passes it
        // to key; on any failed step RSA_free drops it. The ex-data slot is how the key's
        // callbacks reach this transport.
        RSA* rsa = EVP_PKEY_get1_RSA(publicKey);
        if (g_rsaIndex == -1 || rsa == nullptr || rsaMethod == nullptr || RSA_set_method(rsa, rsaMethod) != 1 ||
            RSA_set_ex_data(rsa, g_rsaIndex, this) != 1 || EVP_PKEY_assign_RSA(key, rsa) != 1) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "RSA_set_ex_data failed");
            RSA_free(rsa);
            EVP_PKEY_free(key);
            return nullptr;
        }
        return key;
    }
    // The EC branch follows the same steps as RSA, with the EC method and ex-data slot.
    if (type == EVP_PKEY_EC) {
        if (g_ecIndex == -1)
            g_ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        EC_KEY* ec = EVP_PKEY_get1_EC_KEY(publicKey);
        if (g_ecIndex == -1 || ec == nullptr || ecMethod == nullptr || EC_KEY_set_method(ec, ecMethod) != 1 ||
            EC_KEY_set_ex_data(ec, g_ecIndex, this) != 1 || EVP_PKEY_assign_EC_KEY(key, ec) != 1) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "EC_KEY_set_ex_data failed");
            EC_KEY_free(ec);
            EVP_PKEY_free(key);
            return nullptr;
        }
        return key;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported key type");
    EVP_PKEY_free(key);
    return nullptr;
}
