/*
 * Client-side SCEP message exchanges: enrollment, polling for a pending certificate, GetCRL and
 * GetCert. scep_request_p7_wrap completes an enrollment request by building the PKCS#10, the
 * transaction identifier and a self-signed signer certificate when they are missing, then wraps it
 * as PKCS#7. scep_request_send_and_poll sends the wrapped message, unwraps and verifies the reply
 * into the request, and, for a pending answer, turns a PKCSREQ into a GETCERTINITIAL and resends
 * it. The GetCRL and GetCert exchanges build one-shot requests that are never polled. They hand
 * back a duplicate or an extra reference, because the reply dies with the request. The quick
 * enroll helpers chain the request setters in the order that the wrapping step needs.
 */
#include "scep_exchange.h"

#include <openssl/bn.h>
#include <openssl/pkcs7.h>

#include <cstdlib>
#include <cstring>

#include "scep.h"
#include "scep_bundle.h"
#include "scep_cert.h"
#include "scep_logging.h"
#include "scep_msg.h"
#include "scep_pkcs7.h"
#include "scep_request.h"
#include "scep_transport.h"
#include "scep_util.h"
#include "scep_x509.h"

namespace {

// Validity of the self-signed signer certificate, in seconds.
const int64_t kSignerValidity = 525600;
// Transaction-identifier characters that make the signer's serial number.
const size_t kSerialChars = 32;

// Null and non-RSA keys are never called too small; only RSA keys below SCEP_RSA_MIN_BITS are.
bool rsaKeyTooSmall(EVP_PKEY* key)
{
    return key != nullptr && EVP_PKEY_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) < SCEP_RSA_MIN_BITS;
}

}  // namespace

int32_t scep_request_p7_wrap(scep_request_t* request, uint32_t msgType)
{
    if (request == nullptr) {
        return SCEP_RC_ERROR;
    }
    if (msgType != SCEP_MSG_PKCSREQ && msgType != SCEP_MSG_GETCERTINITIAL) {
        scep_log(SCEP_LOG_ERROR, "Bad request-type.");
        return SCEP_RC_ERROR;
    }
    if (request->replyKind != SCEP_REPLY_PKI_ENROLL) {
        scep_log(SCEP_LOG_ERROR, "Passed in a request that is not an enrollment request.");
        return SCEP_RC_ERROR;
    }
    if (scep_enccert_get(request->bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "scep_enroll needs an encryption cert.");
        return SCEP_RC_ERROR;
    }
    if (request->hashalg == 0 || request->encalg == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
        return SCEP_RC_ERROR;
    }
    // Each check runs only if the previous one passed, so check keeps the first failure seen.
    int32_t check = scep_digest_check(static_cast<int>(request->hashalg));
    if (check == SCEP_RC_OK) {
        check = scep_cipher_check(static_cast<int>(request->encalg));
    }
    if (check == SCEP_RC_OK && (rsaKeyTooSmall(request->p10key) || rsaKeyTooSmall(request->sigkey))) {
        scep_log(SCEP_LOG_ERROR, "RSA keys of fewer than %d bits are refused", SCEP_RSA_MIN_BITS);
        check = SCEP_RC_WEAK_ALGORITHM;
    }
    if (check != SCEP_RC_OK) {
        // A weak-algorithm result is kept distinct; every other failure becomes SCEP_RC_ERROR.
        return check == SCEP_RC_WEAK_ALGORITHM ? SCEP_RC_WEAK_ALGORITHM : SCEP_RC_ERROR;
    }
    // A PKCS#10 the caller supplied is kept; one built here is marked as owned by the request.
    if (request->p10 == nullptr) {
        if (request->subject == nullptr || request->challenge == nullptr || request->p10key == nullptr) {
            return SCEP_RC_ERROR;
        }
        X509_REQ* p10 = p10_enrollment_request_new(request->p10key, static_cast<int>(request->hashalg),
                                                   request->subject, request->challenge, request->p10authz,
                                                   request->usage, request->xusage, request->basicConstraints,
                                                   request->validity, 0, nullptr);
        if (p10 == nullptr) {
            return SCEP_RC_ERROR;
        }
        request->p10 = p10;
        request->ownsP10 = 1;
    }
    // msgType is set before the remaining steps, so it stays changed even if one of them fails.
    request->msgType = msgType;
    // An existing identifier is kept, so rewrapping for GETCERTINITIAL during polling reuses the
    // enrollment's transaction identifier.
    if (request->transId == nullptr) {
        request->transId = scep_transaction_id_create(request->p10);
        if (request->transId == nullptr) {
            return SCEP_RC_ERROR;
        }
    }
    if (request->sigkey == nullptr) {
        return SCEP_RC_ERROR;
    }
    if (request->sigcert == nullptr) {
        // The signer's serial is made from the first kSerialChars bytes of the identifier, so a
        // shorter identifier cannot be used.
        if (strlen(request->transId) < kSerialChars) {
            scep_log(SCEP_LOG_ERROR, "transaction id too short to make the signer certificate");
            return SCEP_RC_ERROR;
        }
        // BN_bin2bn reads the characters as big-endian bytes, so the serial is the identifier's
        // first 32 character codes taken as one unsigned number.
        BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(request->transId),
                                   static_cast<int>(kSerialChars), nullptr);
        ASN1_INTEGER* serial = number != nullptr ? BN_to_ASN1_INTEGER(number, nullptr) : nullptr;
        BN_free(number);
        X509_NAME* subject = X509_NAME_dup(X509_REQ_get_subject_name(request->p10));
        X509* cert = serial != nullptr && subject != nullptr
                         ? scep_x509_selfsigned_create(serial, subject, request->sigkey, kSignerValidity,
                                                       static_cast<int>(request->hashalg), nullptr, nullptr)
                         : nullptr;
        // The serial and name copies are freed whether or not creation succeeded.
        ASN1_INTEGER_free(serial);
        X509_NAME_free(subject);
        if (cert == nullptr) {
            return SCEP_RC_ERROR;
        }
        request->sigcert = cert;
        request->ownsSigcert = 1;
    }
    // A signer certificate already present, supplied or built on an earlier wrap, is reused as it
    // stands.
    int32_t wrapped = pkcs7_wrap(request);
    if (wrapped != SCEP_RC_OK) {
        scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        return wrapped == SCEP_RC_WEAK_ALGORITHM ? SCEP_RC_WEAK_ALGORITHM : SCEP_RC_ERROR;
    }
    return SCEP_RC_OK;
}

int scep_send_p7_nonblock(scep_request_t* request, const scep_peer_t* peer)
{
    if (request == nullptr || peer == nullptr || request->p7 == nullptr) {
        return -1;
    }
    int32_t length = 0;
    // The message text is freed right after sending; the open socket, or -1, goes back to the
    // caller.
    char* text = scep_pkcs_create_msg(peer, request->p7, request->p7len, &length);
    if (text == nullptr) {
        return -1;
    }
    int sock = scep_send_msg(peer, text, length);
    free(text);
    return sock;
}

int32_t scep_request_send_and_poll(scep_request_t* request, const scep_peer_t* peer, uint32_t pollSeconds,
                                   uint32_t attemptLimit, uint32_t waitSeconds)
{
    if (request == nullptr || peer == nullptr || request->replyKind == 0) {
        return SCEP_RC_ERROR;
    }
    uint32_t attempt = 1;
    // failure starts as no-connection and becomes pending after the first pending reply, so a
    // later connection loss or timeout reports pending rather than no connection.
    int32_t failure = SCEP_RC_NO_CONNECTION;
    for (;;) {
        int sock = scep_send_p7_nonblock(request, peer);
        if (sock < 0) {
            scep_log(SCEP_LOG_ERROR, "Could not open connection or send data.");
            return failure;
        }
        int ready = scep_wait_for_data(sock, waitSeconds);
        if (ready < 0) {
            scep_log(SCEP_LOG_ERROR, "Could not open connection or send data.");
            scep_close_connection(&sock);
            return failure;
        }
        if (ready == 0) {
            scep_close_connection(&sock);
            // A timeout is retried only after a pending reply, and without the poll sleep; the
            // attempt still counts.
            if (attempt <= attemptLimit && failure == SCEP_RC_PENDING) {
                ++attempt;
                continue;
            }
            return failure;
        }
        scep_http_reply_t reply;
        // Zeroing the reply lets http_reply_cleanup run on every exit path, including before
        // anything was read.
        memset(&reply, 0, sizeof(reply));
        reply.rawLength = scep_read_response(sock, &reply.raw);
        scep_close_connection(&sock);
        if (reply.rawLength < 1) {
            scep_log(SCEP_LOG_ERROR, "No response read.");
            char url[500];
            // The hint is logged only when the peer URL contains that server path; a URL that does
            // not fit the buffer gives no hint.
            if (scep_peer_url_get(peer, url, sizeof(url)) > 0 && strstr(url, "mscep.dll") != nullptr) {
                scep_log(SCEP_LOG_WARNING, "The MS SCEP server has a problem with large requests.");
            }
            http_reply_cleanup(&reply);
            return failure;
        }
        if (scep_analyze_http_response(&reply, static_cast<int32_t>(request->replyKind)) < 0) {
            scep_log(SCEP_LOG_ERROR, "Analyzing http reply failed.");
            http_reply_cleanup(&reply);
            return SCEP_RC_ERROR;
        }
        if (reply.status != 200) {
            scep_log(SCEP_LOG_ERROR, "Server returned %d", reply.status);
            http_reply_cleanup(&reply);
            return SCEP_RC_ERROR;
        }
        scep_log(SCEP_LOG_INFO, "valid response from server");
        // The reply's payload is unwrapped into the request, which sets pkiStatus, failInfo and
        // replyContent for the checks below and for the caller.
        int32_t checked = pkcs7_unwrap_and_verify(reinterpret_cast<unsigned char*>(reply.payload),
                                                  reply.payloadLength, request);
        http_reply_cleanup(&reply);
        if (checked != SCEP_RC_OK) {
            return checked;
        }
        switch (request->pkiStatus) {
        case SCEP_PKISTATUS_SUCCESS:
            return SCEP_RC_OK;
        case SCEP_PKISTATUS_FAILURE:
            // Only failInfo values from SCEP_FAILINFO_BADALG through SCEP_FAILINFO_BADCERTID count
            // as a rejection; anything else is an error.
            return request->failInfo >= SCEP_FAILINFO_BADALG && request->failInfo <= SCEP_FAILINFO_BADCERTID
                       ? SCEP_RC_REJECTED
                       : SCEP_RC_ERROR;
        case SCEP_PKISTATUS_PENDING:
            break;
        default:
            scep_log(SCEP_LOG_ERROR, "unknown pkiStatus");
            return SCEP_RC_ERROR;
        }
        // With attemptLimit 3 and only pending answers, sends happen at attempts 1, 2 and 3, and
        // the third returns pending; a limit of 0 returns pending after the first answer.
        if (attempt >= attemptLimit) {
            return SCEP_RC_PENDING;
        }
        bool rewrapFailed = false;
        // Only the first pending answer turns a PKCSREQ into a GETCERTINITIAL; later polls resend
        // that same wrapped message.
        if (request->msgType == SCEP_MSG_PKCSREQ &&
            scep_request_p7_wrap(request, SCEP_MSG_GETCERTINITIAL) != SCEP_RC_OK) {
            scep_log(SCEP_LOG_ERROR, "Recreating pkcs7 inside send_and_poll failed.");
            rewrapFailed = true;
        }
        scep_log(SCEP_LOG_ERROR, "waiting for %d secs", static_cast<int>(pollSeconds));
        scep_sleep(pollSeconds);
        scep_log(SCEP_LOG_ERROR, "requesting certificate attempt #%d", static_cast<int>(attempt));
        ++attempt;
        // A failed rewrap is reported only after the poll wait.
        if (rewrapFailed) {
            return SCEP_RC_ERROR;
        }
        failure = SCEP_RC_PENDING;
    }
}

X509* scep_enrollment_analyze_response(scep_request_t* request)
{
    if (request == nullptr ||
        (request->msgType != SCEP_MSG_PKCSREQ && request->msgType != SCEP_MSG_GETCERTINITIAL)) {
        scep_log(SCEP_LOG_ERROR, "Wrong request type.");
        return nullptr;
    }
    // The issued certificate is found by the public key of the request's PKCS#10.
    EVP_PKEY* key = request->p10 != nullptr ? X509_REQ_get0_pubkey(request->p10) : nullptr;
    if (key == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not find public key in p10req.");
        return nullptr;
    }
    if (request->replyContent == nullptr || !PKCS7_type_is_signed(request->replyContent)) {
        return nullptr;
    }
    // The result is an entry of replyContent, not a copy; self-issued certificates with that key
    // are passed over.
    return find_p7_cert_by_key(request->replyContent, key);
}

namespace {

bool setRandomTransId(scep_request_t* request)
{
    char* transId = scep_transaction_id_create(nullptr);
    if (transId == nullptr) {
        return false;
    }
    // The old identifier is freed only after a new one exists, so on failure the request keeps its
    // previous one.
    free(request->transId);
    request->transId = transId;
    return true;
}

}  // namespace

scep_request_t* scep_GetCRL_create_request(uint32_t hashalg, uint32_t encalg, scep_cert_bundle_t* bundle,
                                           X509* signerCert, EVP_PKEY* signerKey)
{
    scep_request_t* request = scep_request_new(hashalg, encalg, bundle);
    if (request == nullptr) {
        return nullptr;
    }
    request->msgType = SCEP_MSG_GETCRL;
    request->replyKind = SCEP_REPLY_CRL;
    // The caller's signer certificate and key are stored without setting ownsSigcert.
    request->sigcert = signerCert;
    request->sigkey = signerKey;
    if (!setRandomTransId(request)) {
        scep_log(SCEP_LOG_ERROR, "Creating transaction id failed.");
        scep_request_destroy(request);
        return nullptr;
    }
    if (pkcs7_wrap(request) != SCEP_RC_OK) {
        scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        scep_request_destroy(request);
        return nullptr;
    }
    return request;
}

X509_CRL* scep_exchange_GetCRL(const scep_peer_t* peer, uint32_t hashalg, uint32_t encalg, scep_cert_bundle_t* bundle,
                               X509* signerCert, EVP_PKEY* signerKey)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL (start) =====");
    X509_CRL* crl = nullptr;
    if (hashalg == 0 || encalg == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
    } else if (signerCert == nullptr || signerKey == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Missing certs or key.");
    } else {
        scep_request_t* request = scep_GetCRL_create_request(hashalg, encalg, bundle, signerCert, signerKey);
        if (request == nullptr) {
            scep_log(SCEP_LOG_ERROR, "Couldn't make getcrl request.");
        } else {
            // Zero poll arguments mean no polling: a pending answer comes back as SCEP_RC_PENDING
            // and is treated as a failure.
            int32_t rc = scep_request_send_and_poll(request, peer, 0, 0, 0);
            if (rc == SCEP_RC_OK) {
                X509_CRL* found = find_crl_p7(request->replyContent);
                if (found == nullptr) {
                    scep_log(SCEP_LOG_ERROR, "No crl found in reply!");
                } else {
                    // The CRL is duplicated because it belongs to replyContent, which is freed
                    // with the request below; the caller owns the copy.
                    crl = X509_CRL_dup(found);
                }
            } else if (rc == SCEP_RC_REJECTED) {
                scep_log(SCEP_LOG_ERROR, "Getcrl failed: %s", scep_failinfo_get(request));
            } else {
                scep_log(SCEP_LOG_ERROR, "Sending and polling getcrl failed!");
            }
            scep_request_destroy(request);
        }
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL (end) =====");
    return crl;
}

X509* scep_GetCert_analyze_response(scep_request_t* request)
{
    if (request == nullptr || request->msgType != SCEP_MSG_GETCERT) {
        scep_log(SCEP_LOG_ERROR, "Bad request-type in scep_GetCert_analyze_response.\n");
        return nullptr;
    }
    // The searched serial is built from request->serial and freed after the search, whatever its
    // outcome.
    ASN1_INTEGER* serial = scep_x509_int_create(request->serial);
    X509* cert = serial != nullptr && request->replyContent != nullptr
                     ? find_p7_cert_by_serial(request->replyContent, serial)
                     : nullptr;
    ASN1_INTEGER_free(serial);
    return cert;
}

X509* scep_exchange_GetCert(const scep_peer_t* peer, uint32_t hashalg, uint32_t encalg, scep_cert_bundle_t* bundle,
                            X509* signerCert, EVP_PKEY* signerKey, int64_t serial)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCERT (start) =====");
    X509* cert = nullptr;
    if (hashalg == 0 || encalg == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
    } else if (scep_enccert_get(bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No encrytion cert available.");
    } else {
        scep_request_t request;
        // Zeroing the request on the stack leaves every field not set below null or zero for
        // pkcs7_wrap and scep_request_cleanup.
        memset(&request, 0, sizeof(request));
        request.bundle = bundle;
        request.hashalg = hashalg;
        request.encalg = encalg;
        request.msgType = SCEP_MSG_GETCERT;
        request.replyKind = SCEP_REPLY_PKI_GETCERT;
        request.sigcert = signerCert;
        request.sigkey = signerKey;
        request.serial = serial;
        request.pkiStatus = SCEP_VALUE_NONE;
        request.failInfo = SCEP_VALUE_NONE;
        // If creating the identifier fails, pkcs7_wrap is never called, and both failures log the
        // same message.
        if (!setRandomTransId(&request) || pkcs7_wrap(&request) != SCEP_RC_OK) {
            scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        } else {
            int32_t rc = scep_request_send_and_poll(&request, peer, 0, 0, 0);
            if (rc == SCEP_RC_OK) {
                X509* found = scep_GetCert_analyze_response(&request);
                if (found != nullptr) {
                    // The extra reference keeps the certificate alive after scep_request_cleanup
                    // frees the reply; the caller must free it.
                    X509_up_ref(found);
                    cert = found;
                }
            } else if (rc == SCEP_RC_REJECTED) {
                scep_log(SCEP_LOG_ERROR, "Getcert failed: %s", scep_failinfo_get(&request));
            } else {
                scep_log(SCEP_LOG_ERROR, "Sending and polling getcert failed!");
            }
        }
        scep_request_cleanup(&request);
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCERT (end) =====");
    return cert;
}

scep_request_t* scep_enroll_quick(const char* subject, int bits, const char* challengePassword, uint32_t hashalg,
                                  uint32_t encalg, scep_cert_bundle_t* bundle)
{
    if (subject == nullptr || subject[0] == '\0' || challengePassword == nullptr) {
        return nullptr;
    }
    scep_request_t* request = scep_request_new(hashalg, encalg, bundle);
    if (request == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    // The steps run in order and stop at the first failure; the key pair is made only after the
    // subject and challenge are set. The signature info is given no certificate, so if
    // request->sigcert is still null at wrap time, scep_request_p7_wrap builds the self-signed
    // signer.
    bool ok = scep_request_p10_subject_name_set(request, subject) == SCEP_RC_OK &&
              scep_request_p10_challenge_password_set(request, challengePassword) == SCEP_RC_OK &&
              (key = rsa_keypair_new(bits)) != nullptr && scep_request_p10_keypair_set(request, key) == SCEP_RC_OK &&
              scep_request_p7_siginfo_set(request, key, nullptr) == SCEP_RC_OK &&
              scep_request_p7_wrap(request, SCEP_MSG_PKCSREQ) == SCEP_RC_OK;
    if (!ok) {
        scep_request_destroy(request);
        // key is still null here when a step before key creation failed.
        keypair_destroy(key);
        return nullptr;
    }
    return request;
}

scep_request_t* scep_re_enroll_quick(X509* cert, EVP_PKEY* key, const char* challengePassword, uint32_t hashalg,
                                     uint32_t encalg, scep_cert_bundle_t* bundle)
{
    if (cert == nullptr || key == nullptr || challengePassword == nullptr) {
        return nullptr;
    }
    scep_request_t* request = scep_request_new(hashalg, encalg, bundle);
    if (request == nullptr) {
        return nullptr;
    }
    X509_NAME* subject = X509_NAME_dup(X509_get_subject_name(cert));
    // The copied subject is freed here only when it could not be set on the request.
    bool ok = subject != nullptr && scep_request_p10_subject_x509_name_set(request, subject) == SCEP_RC_OK;
    if (!ok) {
        X509_NAME_free(subject);
    }
    // The existing key is used for both the PKCS#10 and the signature, and the current certificate
    // is given as the signer.
    ok = ok && scep_request_p10_challenge_password_set(request, challengePassword) == SCEP_RC_OK &&
         scep_request_p10_keypair_set(request, key) == SCEP_RC_OK &&
         scep_request_p7_siginfo_set(request, key, cert) == SCEP_RC_OK &&
         scep_request_p7_wrap(request, SCEP_MSG_PKCSREQ) == SCEP_RC_OK;
    if (!ok) {
        scep_request_destroy(request);
        return nullptr;
    }
    return request;
}
