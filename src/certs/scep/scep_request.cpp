/*
 * Keeps the state of one SCEP request: creation with hash and encryption identifiers and a CA
 * bundle, setters that copy, adopt or borrow their inputs, and a cleanup that gives back what the
 * record owns. Text fields are private heap copies, and the challenge is wiped before it is freed.
 * The signer certificate and PKCS#10 stay borrowed unless ownsSigcert or ownsP10 marks them as
 * made by the library. Authz objects get their reference count raised on set and are handed to
 * scep_authz_destroy in cleanup. Cleanup keeps the record allocated; destroy also frees it.
 */
#include "scep_request.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "scep.h"
#include "scep_authz.h"
#include "scep_bundle.h"
#include "scep_logging.h"
#include "scep_util.h"
#include "scep_x509.h"

namespace {

// The copy is made before the old value is touched, so on a null text or a failed strdup the field
// keeps its previous value. The replaced value is wiped with OPENSSL_cleanse before free, so an
// old password does not stay in freed memory.
int32_t copyText(char** field, const char* text)
{
    if (text == nullptr) {
        return SCEP_RC_ERROR;
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        return SCEP_RC_ERROR;
    }
    if (*field != nullptr) {
        OPENSSL_cleanse(*field, strlen(*field));
        free(*field);
    }
    *field = copy;
    return SCEP_RC_OK;
}

// Sets the pointer to null after freeing, so a second call, or a later cleanup, does nothing.
void freeSecret(char** text)
{
    if (*text != nullptr) {
        OPENSSL_cleanse(*text, strlen(*text));
        free(*text);
        *text = nullptr;
    }
}

}  // namespace

// Nothing is allocated when an algorithm identifier is zero or the bundle has no encryption
// certificate. calloc zeroes every other field, so pointers start null, both owns flags start at 0
// and fpalg starts at 0, which makes scep_p10_fingerprint refuse until scep_request_fp_alg_set is
// called.
scep_request_t* scep_request_new(uint32_t hashalg, uint32_t encalg, scep_cert_bundle_t* bundle)
{
    if (hashalg == 0 || encalg == 0 || scep_enccert_get(bundle) == nullptr) {
        return nullptr;
    }
    scep_request_t* request = static_cast<scep_request_t*>(calloc(1, sizeof(scep_request_t)));
    if (request == nullptr) {
        return nullptr;
    }
    request->bundle = bundle;
    request->hashalg = hashalg;
    request->encalg = encalg;
    request->replyKind = SCEP_REPLY_PKI_ENROLL;
    request->pkiStatus = SCEP_VALUE_NONE;
    request->failInfo = SCEP_VALUE_NONE;
    return request;
}

void scep_request_cleanup(scep_request_t* request)
{
    if (request == nullptr) {
        return;
    }
    X509_NAME_free(request->subject);
    request->subject = nullptr;
    freeSecret(&request->challenge);
    free(request->usage);
    request->usage = nullptr;
    free(request->xusage);
    request->xusage = nullptr;
    free(request->basicConstraints);
    request->basicConstraints = nullptr;
    free(request->transId);
    request->transId = nullptr;
    // The nonce is given back in two steps: scep_nonce_destroy on it, then free of its own
    // allocation.
    if (request->senderNonce != nullptr) {
        scep_nonce_destroy(request->senderNonce);
        free(request->senderNonce);
        request->senderNonce = nullptr;
    }
    scep_authz_destroy(request->p10authz);
    request->p10authz = nullptr;
    scep_authz_destroy(request->p7authz);
    request->p7authz = nullptr;
    free(request->p7);
    request->p7 = nullptr;
    request->p7len = 0;
    PKCS7_free(request->replyContent);
    request->replyContent = nullptr;
    // A signer certificate or PKCS#10 is freed only when its flag is set. A caller-given one is
    // left alone and its pointer is kept, so the record still refers to it after cleanup.
    if (request->ownsSigcert != 0) {
        X509_free(request->sigcert);
        request->sigcert = nullptr;
        request->ownsSigcert = 0;
    }
    if (request->ownsP10 != 0) {
        X509_REQ_free(request->p10);
        request->p10 = nullptr;
        request->ownsP10 = 0;
    }
}

void scep_request_destroy(scep_request_t* request)
{
    // scep_request_cleanup returns at once on null and free(nullptr) does nothing, so destroying a
    // null record is harmless.
    scep_request_cleanup(request);
    free(request);
}

// The value is not checked. Zero makes scep_p10_fingerprint log an error and return null.
int32_t scep_request_fp_alg_set(scep_request_t* request, uint32_t hashalg)
{
    if (request == nullptr) {
        return SCEP_RC_ERROR;
    }
    request->fpalg = hashalg;
    return SCEP_RC_OK;
}

int32_t scep_request_p7_siginfo_set(scep_request_t* request, EVP_PKEY* key, X509* cert)
{
    if (request == nullptr || key == nullptr) {
        return SCEP_RC_ERROR;
    }
    // The key is required, but the certificate may be null; only a non-null certificate is matched
    // against the key.
    if (cert != nullptr && X509_check_private_key(cert, key) != 1) {
        scep_log(SCEP_LOG_ERROR, "Cert does not match key");
        return SCEP_RC_ERROR;
    }
    // A library-made certificate being replaced is freed here. After this call ownsSigcert is 0,
    // so cleanup never frees the certificate set here.
    if (request->ownsSigcert != 0 && request->sigcert != cert) {
        X509_free(request->sigcert);
    }
    request->ownsSigcert = 0;
    request->sigkey = key;
    request->sigcert = cert;
    return SCEP_RC_OK;
}

EVP_PKEY* scep_request_p7_sigkeypair_get(const scep_request_t* request)
{
    return request != nullptr ? request->sigkey : nullptr;
}

X509* scep_request_p7_sigcert_get(const scep_request_t* request)
{
    return request != nullptr ? request->sigcert : nullptr;
}

int32_t scep_request_p7_transid_set(scep_request_t* request, const char* transId, int32_t length)
{
    if (request == nullptr || transId == nullptr || length < 1) {
        return SCEP_RC_ERROR;
    }
    // length counts the terminating NUL: the buffer has length zeroed bytes and at most length - 1
    // characters are copied, so the stored text always ends in NUL. For example, length 5 with
    // "ABCDEFG" stores "ABCD". The old id is freed only after the allocation succeeds.
    char* copy = static_cast<char*>(calloc(1, static_cast<size_t>(length)));
    if (copy == nullptr) {
        return SCEP_RC_ERROR;
    }
    size_t textLength = strnlen(transId, static_cast<size_t>(length - 1));
    memcpy(copy, transId, textLength);
    free(request->transId);
    request->transId = copy;
    return SCEP_RC_OK;
}

int32_t scep_request_p10_request_set(scep_request_t* request, X509_REQ* p10)
{
    if (request == nullptr) {
        return SCEP_RC_ERROR;
    }
    // Same ownership rule as the signer certificate. A null p10 is accepted and clears the field.
    if (request->ownsP10 != 0 && request->p10 != p10) {
        X509_REQ_free(request->p10);
    }
    request->ownsP10 = 0;
    request->p10 = p10;
    return SCEP_RC_OK;
}

X509_REQ* scep_request_p10_request_get(const scep_request_t* request)
{
    return request != nullptr ? request->p10 : nullptr;
}

int32_t scep_request_p10_subject_x509_name_set(scep_request_t* request, X509_NAME* name)
{
    // The record takes ownership of name and frees the subject it held before. A null name is
    // refused, so the previous subject stays.
    if (request == nullptr || name == nullptr) {
        return SCEP_RC_ERROR;
    }
    X509_NAME_free(request->subject);
    request->subject = name;
    return SCEP_RC_OK;
}

int32_t scep_request_p10_subject_name_set(scep_request_t* request, const char* subject)
{
    if (request == nullptr) {
        return SCEP_RC_ERROR;
    }
    // When scep_x509_name_create returns null, the setter below refuses it and the previous
    // subject is kept.
    return scep_request_p10_subject_x509_name_set(request, scep_x509_name_create(subject));
}

int32_t scep_request_p10_common_name_set(scep_request_t* request, const char* commonName)
{
    if (request == nullptr) {
        return SCEP_RC_ERROR;
    }
    return scep_request_p10_subject_x509_name_set(request, scep_x509_cn_name_create(commonName));
}

int32_t scep_request_p10_challenge_password_set(scep_request_t* request, const char* password)
{
    // Goes through copyText, so a replaced challenge is wiped before it is freed.
    return request != nullptr ? copyText(&request->challenge, password) : SCEP_RC_ERROR;
}

int32_t scep_request_p10_basic_constraints_set(scep_request_t* request, const char* text)
{
    return request != nullptr ? copyText(&request->basicConstraints, text) : SCEP_RC_ERROR;
}

int32_t scep_request_p10_validity_set(scep_request_t* request, int64_t validity)
{
    if (request == nullptr) {
        return SCEP_RC_ERROR;
    }
    request->validity = validity;
    return SCEP_RC_OK;
}

int32_t scep_request_p10_usage_set(scep_request_t* request, const char* text)
{
    return request != nullptr ? copyText(&request->usage, text) : SCEP_RC_ERROR;
}

int32_t scep_request_p10_xusage_set(scep_request_t* request, const char* text)
{
    return request != nullptr ? copyText(&request->xusage, text) : SCEP_RC_ERROR;
}

int32_t scep_request_p10_keypair_set(scep_request_t* request, EVP_PKEY* key)
{
    if (request == nullptr) {
        return SCEP_RC_ERROR;
    }
    // The key stays borrowed; cleanup does not free it.
    request->p10key = key;
    return SCEP_RC_OK;
}

EVP_PKEY* scep_request_p10_keypair_get(const scep_request_t* request)
{
    return request != nullptr ? request->p10key : nullptr;
}

char* scep_request_keyhash_md5_get(const scep_request_t* request)
{
    if (request == nullptr || request->p10key == nullptr) {
        return nullptr;
    }
    return key_fingerprint(request->p10key, SCEP_HASH_MD5);
}

// A second set is refused while one is held. The count raised here is matched by the
// scep_authz_destroy call in cleanup.
int32_t scep_request_p7_authz_set(scep_request_t* request, scep_authz_t* authz)
{
    if (request == nullptr || authz == nullptr || request->p7authz != nullptr) {
        return SCEP_RC_ERROR;
    }
    ++authz->references;
    request->p7authz = authz;
    return SCEP_RC_OK;
}

int32_t scep_request_p10_authz_set(scep_request_t* request, scep_authz_t* authz)
{
    if (request == nullptr || authz == nullptr || request->p10authz != nullptr) {
        return SCEP_RC_ERROR;
    }
    ++authz->references;
    request->p10authz = authz;
    return SCEP_RC_OK;
}

int32_t scep_request_p7_get(const scep_request_t* request, unsigned char** out, int32_t* outLength)
{
    if (request == nullptr || out == nullptr || outLength == nullptr || request->p7 == nullptr ||
        request->p7len < 1) {
        return SCEP_RC_ERROR;
    }
    // The caller gets a separate copy to free, while request->p7 stays owned by the record until
    // cleanup.
    unsigned char* copy = static_cast<unsigned char*>(memdup(request->p7, request->p7len));
    if (copy == nullptr) {
        return SCEP_RC_ERROR;
    }
    *out = copy;
    *outLength = request->p7len;
    return SCEP_RC_OK;
}

const char* scep_failinfo_get(const scep_request_t* request)
{
    return request != nullptr ? scep_failinfo_str(request->failInfo) : nullptr;
}

char* scep_p10_fingerprint(const scep_request_t* request)
{
    if (request == nullptr) {
        return nullptr;
    }
    // Both preconditions are logged separately. The fingerprint digest comes from fpalg, not from
    // hashalg.
    if (request->fpalg == 0) {
        scep_log(SCEP_LOG_ERROR, "No hash algorithm type specified in scep_key_fingerprint.");
        return nullptr;
    }
    if (request->p10 == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No pkcs#10 request found.");
        return nullptr;
    }
    return p10_fingerprint(request->p10, static_cast<int>(request->fpalg));
}
