/*
 * Runs a SCEP certificate enrollment as a state machine kept in m_state. The caller takes a
 * request path from GetRequestData, sends it, and passes the reply to ProcessResponse, which moves
 * the state forward. The first round fetches the CA bundle and accepts it only when its SHA-1
 * fingerprint matches the configured one. The next round builds an RSA key pair, a PKCS#10 request
 * and a wrapped PKCSREQ; a pending answer on mobile leads to GETCERTINITIAL polls. Initialize must
 * come first, the setters fill in the request before it is built, and GetPKCS12 packages the
 * result.
 */
#include "CCertSCEPEnroller.h"

#include <openssl/crypto.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "CAppLog.h"
#include "CCertDistName.h"
#include "COpensslUtility.h"
#include "CStringUtils.h"
#include "OsVersion.h"
#include "ReturnCodes.h"
#include "scep.h"
#include "scep_bundle.h"
#include "scep_cert.h"
#include "scep_exchange.h"
#include "scep_logging.h"
#include "scep_msg.h"
#include "scep_pkcs7.h"
#include "scep_request.h"
#include "scep_transport.h"
#include "scep_util.h"
#include "scep_x509.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)

// Lookup keys for AddDistNameAttribute, matched case-insensitively. ST and SP both map to
// stateOrProvinceName, so "sp=X" and "ST=X" add the same attribute.
const CCertSCEPEnroller::AttrToNID CCertSCEPEnroller::sm_AttrToNIDTable[16] = {
    {"CN", NID_commonName},          {"O", NID_organizationName},
    {"OU", NID_organizationalUnitName}, {"C", NID_countryName},
    {"L", NID_localityName},         {"DNQ", NID_dnQualifier},
    {"DC", NID_domainComponent},     {"ST", NID_stateOrProvinceName},
    {"SP", NID_stateOrProvinceName}, {"EA", NID_pkcs9_emailAddress},
    {"N", NID_pkcs9_unstructuredName}, {"SN", NID_surname},
    {"GN", NID_givenName},           {"I", NID_initials},
    {"GENQ", NID_generationQualifier}, {"T", NID_title},
};

// Prefixes accepted by validateSubjectAltName, each of which must be followed by ':' and compared
// case-sensitively.
const char* const CCertSCEPEnroller::sm_ValidSubjectAltNameSchemes[7] = {"email", "URI", "DNS", "RID",
                                                                           "IP", "dirName", "otherName"};

namespace {

// Converts the library's fingerprint text into a std::string and frees the original; a null result
// becomes "", which validateCAThumbPrint never treats as a match.
std::string fingerprintText(X509* cert, int hashalg)
{
    char* text = scep_cert_fingerprint(cert, hashalg);
    std::string result = text != nullptr ? text : "";
    free(text);
    return result;
}

}  // namespace

// The defaults are a key size at the minimum allowed, a pending retry delay of 10000, triple DES
// for enveloping, and the start state.
CCertSCEPEnroller::CCertSCEPEnroller()
    : m_keySize(MIN_KEY_BITS),
      m_pendingRetryDelay(10000),
      m_state(STATE_START),
      m_peer(nullptr),
      m_bundle(nullptr),
      m_subjectName(nullptr),
      m_keyPair(nullptr),
      m_pkcs10(nullptr),
      m_issuedCert(nullptr),
      m_request(nullptr),
      // Requests are signed with SHA-256 in and out of FIPS mode.
      m_digest(SCEP_HASH_SHA256),
      m_cipher(SCEP_ENC_DES3),
      m_getCACertCheckExemption(false)
{
}

// Frees every owned library object and wipes the challenge password bytes before the string
// releases its buffer.
CCertSCEPEnroller::~CCertSCEPEnroller()
{
    X509_NAME_free(m_subjectName);
    keypair_destroy(m_keyPair);
    p10_enrollment_request_destroy(m_pkcs10);
    scep_request_destroy(m_request);
    scep_peer_destroy(m_peer);
    scep_cert_bundle_destroy(m_bundle);
    X509_free(m_issuedCert);
    OPENSSL_cleanse(&m_challengePassword[0], m_challengePassword.size());
}

// Puts the state back to start and prepares OpenSSL and the SCEP library before any peer is built.
// Addresses that begin with "https:", in any letter case, are refused because the messages go out
// as plain HTTP.
unsigned long CCertSCEPEnroller::Initialize(std::string& scepUrl)
{
    m_state = STATE_START;
    COpensslUtility::InitOpenSSL(true);
    int32_t rc = scep_init();
    if (rc != SCEP_RC_OK) {
        LOG_E("scep_init failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    scep_logging_set(SCEP_LOG_ERROR);
    if (strncasecmp(scepUrl.c_str(), "https:", 6) == 0) {
        LOG_E("SCEP address %s refused: https is not sent as plain HTTP", scepUrl.c_str());
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    m_scepUrl = scepUrl;
    // Any earlier peer is freed before the new URL replaces it; SetProxy, getCACerts and the
    // messages all need m_peer.
    scep_peer_destroy(m_peer);
    m_peer = scep_url_to_peer(m_scepUrl.c_str());
    if (m_peer == nullptr) {
        LOG_E("scep_url_to_peer failed: %d", 0);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

void CCertSCEPEnroller::SetChallengePW(std::string& password)
{
    // Wipes the previous password in place before the new value is assigned over it.
    OPENSSL_cleanse(&m_challengePassword[0], m_challengePassword.size());
    m_challengePassword = password;
}

void CCertSCEPEnroller::SetCADomain(std::string& domain)
{
    m_caDomain = domain;
}

void CCertSCEPEnroller::SetCAFingerprint(std::string& fingerprint)
{
    m_caFingerprint = fingerprint;
}

void CCertSCEPEnroller::SetAccessControl(bool flag)
{
    m_accessControl = flag ? "1" : "0";
}

void CCertSCEPEnroller::SetKeySize(int bits)
{
    m_keySize = bits;
}

void CCertSCEPEnroller::SetPendingRetryDelay(unsigned int delay)
{
    m_pendingRetryDelay = delay;
}

void CCertSCEPEnroller::SetGetCACertCheckExemption(bool exempt)
{
    m_getCACertCheckExemption = exempt;
}

// Builds a comma list in table order from the bit flags. For example, flags 5 (1|4) gives
// "digitalSignature,keyEncipherment", and flags 3 gives "critical,digitalSignature". Unknown bits
// are ignored, and 0 leaves the string empty, so no key usage is requested.
unsigned long CCertSCEPEnroller::SetKeyUsage(int flags)
{
    static const struct {
        int flag;
        const char* text;
    } kUsages[] = {{2, "critical"},         {1, "digitalSignature"}, {8, "nonRepudiation"},
                   {4, "keyEncipherment"},  {16, "dataEncipherment"}};
    m_keyUsage.clear();
    for (const auto& usage : kUsages) {
        if ((flags & usage.flag) != 0) {
            if (!m_keyUsage.empty()) {
                m_keyUsage += ",";
            }
            m_keyUsage += usage.text;
        }
    }
    return 0;
}

// Splits on commas and needs every piece to start with a known scheme and a colon. "email:x,DNS:y"
// passes, while "", "DNS:y," (which has an empty last piece) and "dns:y" fail. "DNS:" with nothing
// after the colon is accepted.
unsigned long CCertSCEPEnroller::validateSubjectAltName(const std::string& text)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (piece.empty()) {
            LOG_E("Malformed Subject Alt Name: \"%s\"", text.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
        bool known = false;
        for (const char* scheme : sm_ValidSubjectAltNameSchemes) {
            size_t length = strlen(scheme);
            // piece.size() > length guarantees that piece[length] exists before it is compared
            // with ':'.
            if (piece.compare(0, length, scheme) == 0 && piece.size() > length && piece[length] == ':') {
                known = true;
                break;
            }
        }
        if (!known) {
            LOG_E("Invalid Subject Alt Name: \"%s\"", text.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return 0;
}

// The stored text changes only after the whole value has validated, so a rejected value keeps the
// earlier one.
unsigned long CCertSCEPEnroller::SetSubjectAltName(const std::string& text)
{
    unsigned long rc = validateSubjectAltName(text);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::validateSubjectAltName", static_cast<unsigned int>(rc));
        return rc;
    }
    m_subjectAltName = text;
    return 0;
}

unsigned long CCertSCEPEnroller::SetProxy(std::string& host, unsigned short port, std::string& user,
                                          std::string& password)
{
    // The proxy is set on the peer, so it needs Initialize to have run and is lost when Initialize
    // builds a new peer.
    if (m_peer == nullptr) {
        return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    }
    int32_t rc = scep_peer_proxy_set(m_peer, host.c_str(), port, user.c_str(), password.c_str());
    if (rc != SCEP_RC_OK) {
        LOG_E("scep_peer_proxy_set failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Fetches the CA bundle in one direct exchange through the peer, as a direct alternative to the
// GetRequestData and ProcessResponse round. The held bundle is replaced only when the reply
// contains a CA certificate.
unsigned long CCertSCEPEnroller::getCACerts()
{
    if (m_peer == nullptr) {
        return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    }
    scep_cert_bundle_t* bundle =
        scep_exchange_GetCaCert(m_peer, m_caDomain.empty() ? nullptr : m_caDomain.c_str());
    if (scep_cacert_get(bundle) == nullptr) {
        LOG_E("scep_exchange_GetCaCert failed: %d", 0);
        scep_cert_bundle_destroy(bundle);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    scep_cert_bundle_destroy(m_bundle);
    m_bundle = bundle;
    unsigned long rc = validateCAThumbPrint();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::validateCAThumbPrint", static_cast<unsigned int>(rc));
    }
    return rc;
}

// Compares the configured fingerprint with the SHA-1 text as exact strings, so case and separators
// must match what scep_cert_fingerprint produces.
unsigned long CCertSCEPEnroller::validateCAThumbPrint()
{
    X509* ca = scep_cacert_get(m_bundle);
    if (ca == nullptr) {
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    std::string sha1 = fingerprintText(ca, SCEP_HASH_SHA1);
    // Only the whole SHA-1 fingerprint identifies the CA: an empty, partial
    // or MD5 fingerprint is no check, so the CA is not trusted.
    if (m_caFingerprint.empty()) {
        LOG_E("CA certificate not trusted: no CA fingerprint set (SHA1 %s)", sha1.empty() ? "N/A" : sha1.c_str());
        return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
    }
    if (!sha1.empty() && m_caFingerprint == sha1) {
        return 0;
    }
    LOG_E("CA certificate thumbprint mismatch: expected %s, SHA1 %s, MD5 %s", m_caFingerprint.c_str(),
          sha1.empty() ? "N/A" : sha1.c_str(), "N/A");
    return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
}

// Needs a CA bundle from getCACerts or ProcessResponse, and returns its SHA-1 fingerprint in the
// same text form that validateCAThumbPrint compares against.
unsigned long CCertSCEPEnroller::GetCAFingerprint(std::string& fingerprint)
{
    X509* ca = scep_cacert_get(m_bundle);
    if (ca == nullptr) {
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    fingerprint = fingerprintText(ca, SCEP_HASH_SHA1);
    if (fingerprint.empty()) {
        LOG_E("failed getting fingerprint");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Refuses keys smaller than MIN_KEY_BITS, replaces any earlier key pair, and registers the new one
// as the request's signer. It must run before generatePKCS10, which embeds m_keyPair.
unsigned long CCertSCEPEnroller::generatePrivateKey(scep_request_t* request)
{
    if (request == nullptr) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    if (m_keySize < MIN_KEY_BITS) {
        LOG_E("RSA key size %d refused: at least %d bits", m_keySize, MIN_KEY_BITS);
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    keypair_destroy(m_keyPair);
    m_keyPair = rsa_keypair_new(m_keySize);
    if (m_keyPair == nullptr) {
        LOG_E("rsa_keypair_new failed");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    int32_t rc = scep_request_p7_siginfo_set(request, m_keyPair, nullptr);
    if (rc != SCEP_RC_OK) {
        LOG_E("scep_request_p7_siginfo_set failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Builds the PKCS#10 from the current key pair, digest, subject and settings. An empty challenge
// is sent as the literal "none", and empty key-usage and alt-name strings are passed as null so
// those extensions are left out.
unsigned long CCertSCEPEnroller::generatePKCS10(scep_request_t* request)
{
    if (request == nullptr) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    p10_enrollment_request_destroy(m_pkcs10);
    m_pkcs10 = p10_enrollment_request_new(
        m_keyPair, static_cast<int>(m_digest), m_subjectName,
        m_challengePassword.empty() ? "none" : m_challengePassword.c_str(), nullptr,
        m_keyUsage.empty() ? nullptr : m_keyUsage.c_str(), nullptr, nullptr, 0, 0,
        m_subjectAltName.empty() ? nullptr : m_subjectAltName.c_str());
    if (m_pkcs10 == nullptr) {
        LOG_E("p10_enrollment_request_new failed");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    int32_t rc = scep_request_p10_request_set(request, m_pkcs10);
    if (rc != SCEP_RC_OK) {
        LOG_E("scep_request_p10_request_set failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Picks the message by state. At start it builds a GetCACert message; with a known CA it builds a
// new request, key and PKCSREQ; when pending it rewraps the existing request as GETCERTINITIAL.
// Any other state leaves the message empty, so the conversion returns
// CERTSCEPENROLLER_ERROR_BAD_PARAMETER.
unsigned long CCertSCEPEnroller::GetRequestData(std::string& requestPath)
{
    requestPath.clear();
    std::string message;
    unsigned long rc = 0;
    if (m_state == STATE_START) {
        char* text = scep_GetCaCert_create_msg(m_peer, m_caDomain.empty() ? nullptr : m_caDomain.c_str());
        if (text == nullptr) {
            LOG_E("scep_GetCaCert_create_msg failed");
            return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
        }
        message = text;
        free(text);
        m_state = STATE_CACERT_REQUESTED;
    } else if (m_state == STATE_CACERT_KNOWN || m_state == STATE_PENDING) {
        if (m_state == STATE_CACERT_KNOWN) {
            scep_request_destroy(m_request);
            // A new request object is created for each PKCSREQ and bound to the current CA bundle,
            // whose certificate it is built against.
            m_request = scep_request_new(m_digest, m_cipher, m_bundle);
            if (m_request == nullptr) {
                LOG_E("scep_request_new failed: %d", 0);
                return CERTSCEPENROLLER_ERROR_UNEXPECTED;
            }
            rc = generatePrivateKey(m_request);
            if (rc == 0) {
                rc = generatePKCS10(m_request);
            }
            if (rc != 0) {
                return rc;
            }
            int32_t wrapped = scep_request_p7_wrap(m_request, SCEP_MSG_PKCSREQ);
            if (wrapped != SCEP_RC_OK) {
                LOG_E("scep_request_p7_wrap failed: %d", wrapped);
                return CERTSCEPENROLLER_ERROR_UNEXPECTED;
            }
        } else if (scep_request_p7_wrap(m_request, SCEP_MSG_GETCERTINITIAL) != SCEP_RC_OK) {
            LOG_E("scep_request_p7_wrap failed.");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
        int32_t length = 0;
        char* text = scep_pkcs_create_msg(m_peer, m_request->p7, m_request->p7len, &length);
        if (text == nullptr) {
            LOG_E("scep_pkcs_create_msg failed");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
        message.assign(text, static_cast<size_t>(length));
        free(text);
        m_state = STATE_REQUEST_SENT;
    }
    rc = convertHTTPtoRequest(message, requestPath);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::convertHTTPtoRequest", static_cast<unsigned int>(rc));
    }
    return rc;
}

// Returns the first space-separated token that starts with '/'. For example, "GET /path?q
// HTTP/1.0" gives "/path?q"; text with no such token gives
// CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST.
unsigned long CCertSCEPEnroller::convertHTTPtoRequest(std::string& requestText, std::string& requestPath)
{
    if (requestText.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    size_t start = 0;
    while (start < requestText.size()) {
        size_t space = requestText.find(' ', start);
        size_t end = space == std::string::npos ? requestText.size() : space;
        if (end > start && requestText[start] == '/') {
            requestPath = requestText.substr(start, end - start);
            return 0;
        }
        start = end + 1;
    }
    return CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST;
}

// Joins the header text and the body into one buffer, the header first, as a full HTTP reply for
// the library to parse.
unsigned long CCertSCEPEnroller::convertResponsetoHTTP(unsigned char* body, unsigned int length,
                                                       std::string& headerText, std::vector<unsigned char>& message)
{
    if (body == nullptr || length == 0 || headerText.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    message.assign(headerText.begin(), headerText.end());
    message.insert(message.end(), body, body + length);
    return 0;
}

unsigned long CCertSCEPEnroller::ProcessResponse(unsigned char* body, unsigned int length, std::string& headerText,
                                                 int& retryDelay)
{
    std::vector<unsigned char> message;
    unsigned long rc = convertResponsetoHTTP(body, length, headerText, message);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::convertResponsetoHTTP", static_cast<unsigned int>(rc));
        return rc;
    }
    // The size limit also keeps the later int32_t cast of rawLength in range.
    if (message.size() > static_cast<size_t>(SCEP_MAX_REPLY_BYTES)) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    // -1 tells the caller there is no retry; the CA step sets 0, and a mobile pending answer sets
    // the configured delay.
    retryDelay = -1;
    // The library's reply record holds a NUL-terminated heap copy.
    scep_http_reply_t reply;
    memset(&reply, 0, sizeof(reply));
    reply.raw = static_cast<char*>(malloc(message.size() + 1));
    if (reply.raw == nullptr) {
        return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    memcpy(reply.raw, message.data(), message.size());
    reply.raw[message.size()] = '\0';
    reply.rawLength = static_cast<int32_t>(message.size());

    // Checks the reply to the CA request under the check policy, where the exemption flag is
    // passed as 1 or 0, and then confirms the CA fingerprint before moving to the known-CA state.
    if (m_state == STATE_CACERT_REQUESTED) {
        scep_cert_bundle_t* bundle =
            scep_GetCaCert_analyze_response_with_check_policy(&reply, m_getCACertCheckExemption ? 1 : 0);
        http_reply_cleanup(&reply);
        if (scep_cacert_get(bundle) == nullptr) {
            LOG_E("scep_exchange_GetCaCert failed: %d", 0);
            scep_cert_bundle_destroy(bundle);
            return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
        }
        scep_cert_bundle_destroy(m_bundle);
        m_bundle = bundle;
        rc = validateCAThumbPrint();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::validateCAThumbPrint", static_cast<unsigned int>(rc));
            // An untrusted CA is not kept for the requests that follow.
            scep_cert_bundle_destroy(m_bundle);
            m_bundle = nullptr;
            return rc;
        }
        m_state = STATE_CACERT_KNOWN;
        retryDelay = 0;
        return 0;
    }
    if (m_state != STATE_REQUEST_SENT) {
        http_reply_cleanup(&reply);
        LOG_E("Invalid SCEP enrollment state: %d", m_state);
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    if (m_request == nullptr) {
        http_reply_cleanup(&reply);
        LOG_E("SCEP request is NULL");
        return CERTSCEPENROLLER_ERROR_NULL_POINTER;
    }
    // rc starts as a failure, so every branch below that does not set it reports
    // CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED.
    rc = CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    if (scep_analyze_http_response(&reply, static_cast<int32_t>(m_request->replyKind)) < 1) {
        LOG_E("scep_analyze_http_response failed");
    } else if (reply.status != 200) {
        LOG_E("scep_analyze_http_response failed: HTTP status %d", reply.status);
    } else if (pkcs7_unwrap_and_verify(reinterpret_cast<unsigned char*>(reply.payload), reply.payloadLength,
                                       m_request) != SCEP_RC_OK) {
        LOG_E("Failed to decode pkcs7");
    } else if (m_request->pkiStatus == SCEP_PKISTATUS_SUCCESS) {
        X509* issued = scep_enrollment_analyze_response(m_request);
        if (issued == nullptr) {
            LOG_E("scep_enrollment_analyze_response: cert is NULL");
        } else {
            // Takes its own reference before storing the certificate; the older certificate is
            // released, and the destructor frees the new one.
            X509_up_ref(issued);
            X509_free(m_issuedCert);
            m_issuedCert = issued;
            m_state = STATE_ISSUED;
            rc = 0;
        }
    } else if (m_request->pkiStatus == SCEP_PKISTATUS_PENDING) {
        // Only mobile platforms poll, and they do so with the configured delay; elsewhere a
        // pending answer ends the enrollment with POLLING_NOT_SUPPORTED.
        if (IsOsType_Mobile()) {
            retryDelay = static_cast<int>(m_pendingRetryDelay);
            m_state = STATE_PENDING;
            rc = 0;
        } else {
            LOG_E("pkcs7_unwrap_and_verify: Unsupported SCEP polling mode detected");
            rc = CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED;
        }
    } else {
        LOG_E("Failure code returned by CA: %d (%s)", m_request->failInfo,
              scep_failinfo_str(m_request->failInfo) != nullptr ? scep_failinfo_str(m_request->failInfo) : "");
    }
    http_reply_cleanup(&reply);
    return rc;
}

// Needs a CA bundle, an issued certificate and the key pair. The stack only borrows the CA
// certificates from the bundle, so sk_X509_free releases the stack but not the certificates.
unsigned long CCertSCEPEnroller::GetPKCS12(const std::string& password, std::vector<unsigned char>& pkcs12)
{
    if (m_bundle == nullptr || m_issuedCert == nullptr || m_keyPair == nullptr) {
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    STACK_OF(X509)* cas = sk_X509_new_null();
    if (cas == nullptr) {
        return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    STACK_OF(X509)* certs = scep_cert_bundle_sk(m_bundle);
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        // X509_check_ca returns non-zero for certificates usable as a CA, so any non-CA
        // certificates in the bundle are left out of the container.
        if (X509_check_ca(cert) != 0) {
            sk_X509_push(cas, cert);
        }
    }
    // The key is encrypted with 3DES-SHA1 PBE. The zero certificate cipher, iteration and MAC
    // arguments leave those choices to the OpenSSL defaults, and no friendly name is set.
    PKCS12* p12 = PKCS12_create(password.c_str(), nullptr, m_keyPair, m_issuedCert, cas, 0,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0);
    sk_X509_free(cas);
    if (p12 == nullptr) {
        LOG_E("PKCS12_create: p12 is NULL");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    unsigned long rc = 0;
    // Two-pass encoding; a failed second pass clears the output so no partial DER is returned.
    int length = i2d_PKCS12(p12, nullptr);
    if (length <= 0) {
        LOG_E("i2d_PKCS12 failed");
        rc = CERTSCEPENROLLER_ERROR_UNEXPECTED;
    } else {
        pkcs12.assign(static_cast<size_t>(length), 0);
        unsigned char* cursor = pkcs12.data();
        if (i2d_PKCS12(p12, &cursor) != length) {
            LOG_E("i2d_PKCS12 failed");
            pkcs12.clear();
            rc = CERTSCEPENROLLER_ERROR_UNEXPECTED;
        }
    }
    PKCS12_free(p12);
    return rc;
}

void CCertSCEPEnroller::ClearDistName()
{
    X509_NAME_free(m_subjectName);
    m_subjectName = nullptr;
}

// Creates the name on first use and appends each attribute as a new UTF-8 entry. For example, name
// "cn" with value "A" matches the "CN" row and adds commonName "A"; a name that is not in the
// table gives CERTSCEPENROLLER_ERROR_UNKNOWN.
unsigned long CCertSCEPEnroller::AddDistNameAttribute(std::string& name, std::string& value)
{
    if (m_subjectName == nullptr) {
        m_subjectName = X509_NAME_new();
        if (m_subjectName == nullptr) {
            LOG_E("X509_NAME_new failed");
            return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
        }
    }
    int nid = NID_undef;
    for (const AttrToNID& row : sm_AttrToNIDTable) {
        if (name.size() == strlen(row.name) && strcasecmp(name.c_str(), row.name) == 0) {
            nid = row.nid;
            break;
        }
    }
    if (nid == NID_undef) {
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    int added = X509_NAME_add_entry_by_NID(m_subjectName, nid, MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    if (added != 1) {
        LOG_E("X509_NAME_add_entry_by_NID failed: %d", added);
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    return 0;
}

// Splits at the first '=', so "OU=a=b" gives name "OU" and value "a=b"; text with no '=' is
// refused.
unsigned long CCertSCEPEnroller::AddDistNameAttribute(std::string& attribute)
{
    size_t equals = attribute.find('=');
    if (attribute.empty() || equals == std::string::npos) {
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    std::string name = attribute.substr(0, equals);
    std::string value = attribute.substr(equals + 1);
    return AddDistNameAttribute(name, value);
}

// Splits on commas and trims each piece, so a value that contains a comma is split too. Pieces are
// added one by one, and on failure the ones added earlier stay in the subject.
unsigned long CCertSCEPEnroller::AddDistNameAttributes(std::string& list)
{
    if (list.find(',') == std::string::npos) {
        return AddDistNameAttribute(list);
    }
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string piece = CStringUtils::removeLeadingAndTrailingWhitespaces(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        unsigned long rc = AddDistNameAttribute(piece);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::AddDistNameAttribute", static_cast<unsigned int>(rc));
            return rc;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return 0;
}

unsigned long CCertSCEPEnroller::SetDistNameDER(std::vector<unsigned char>& der)
{
    if (der.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    // The name is cleared before parsing, so a failed parse leaves no subject set.
    ClearDistName();
    long rc = 0;
    CCertDistName name(rc, der);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertDistName::CCertDistName", static_cast<unsigned int>(rc));
        return static_cast<unsigned long>(rc);
    }
    X509_NAME* parsed = nullptr;
    rc = name.GetName(parsed);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertDistName::GetName", static_cast<unsigned int>(rc));
        return static_cast<unsigned long>(rc);
    }
    // The parsed name is held from here on and freed by ClearDistName or the destructor.
    m_subjectName = parsed;
    return 0;
}

// Encodes the current subject through CCertDistName; with no attribute added or set yet, it
// returns CERTSCEPENROLLER_ERROR_NULL_POINTER.
unsigned long CCertSCEPEnroller::GetDistNameDER(std::vector<unsigned char>& der)
{
    if (m_subjectName == nullptr) {
        return CERTSCEPENROLLER_ERROR_NULL_POINTER;
    }
    long rc = 0;
    CCertDistName name(rc, m_subjectName);
    if (rc == 0) {
        rc = name.GetDER(der);
    }
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertDistName::GetDER", static_cast<unsigned int>(rc));
    }
    return static_cast<unsigned long>(rc);
}
