/*
 * Builds and reads the signed, enveloped PKCS#7 messages of SCEP. On the way out, pkcs7_wrap
 * builds a DER payload for the request's message type, encrypts it to the bundle's encryption
 * certificate with inner_pkcs7_encrypt, and signs the result with pkcs7_wrap_data, which adds SCEP
 * signed attributes and stores the DER in request->p7. On the way back, pkcs7_unwrap_and_verify
 * parses a reply and checks its signature and the signer's chain to the bundle's CA. It then
 * matches the transaction id and recipient nonce against the request, records pkiStatus, and on
 * SUCCESS decrypts the inner envelope into request->replyContent. scep_attribute_add and
 * scep_attribute_get move bytes in and out of attribute stacks.
 */
#include "scep_pkcs7.h"

#include <openssl/bio.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "scep.h"
#include "scep_authz.h"
#include "scep_bundle.h"
#include "scep_cert.h"
#include "scep_logging.h"
#include "scep_request.h"
#include "scep_util.h"

namespace {

// True only for a non-null name with at least one entry, so an empty name counts as missing.
bool nameHasEntries(const X509_NAME* name)
{
    return name != nullptr && X509_NAME_entry_count(name) > 0;
}

// Runs before encoding and after decoding an issuer-and-subject value and returns 0, which makes
// OpenSSL abort that operation, when the structure is null or either name is null or empty. Every
// other operation passes through with 1.
int issuerAndSubjectCallback(int operation, ASN1_VALUE** value, const ASN1_ITEM*, void*)
{
    if (operation == ASN1_OP_I2D_PRE || operation == ASN1_OP_D2I_POST) {
        const PKCS7_ISSUER_AND_SUBJECT* ias = reinterpret_cast<const PKCS7_ISSUER_AND_SUBJECT*>(*value);
        if (ias == nullptr || !nameHasEntries(ias->issuer) || !nameHasEntries(ias->subject)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

// Declares the issuer-and-subject SEQUENCE (issuer name, then subject name) with the check
// callback attached. The next macro then generates the new, free, i2d and d2i functions that the
// GetCertInitial payload uses.
ASN1_SEQUENCE_cb(PKCS7_ISSUER_AND_SUBJECT, issuerAndSubjectCallback) = {
    ASN1_SIMPLE(PKCS7_ISSUER_AND_SUBJECT, issuer, X509_NAME),
    ASN1_SIMPLE(PKCS7_ISSUER_AND_SUBJECT, subject, X509_NAME)
} ASN1_SEQUENCE_END_cb(PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT)

IMPLEMENT_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SUBJECT)

namespace {

// BIO_free_all frees a whole chain, which matters for the digest chains that PKCS7_dataInit
// returns.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
typedef std::unique_ptr<BIO, BioFree> BioPtr;

// Copies a memory stream's bytes into a new heap buffer; 0 when empty.
int32_t copyOut(BIO* mem, unsigned char** out)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(mem, &data);
    // A stream longer than INT32_MAX bytes also gives 0. On any failure *out is left untouched,
    // and on success the caller owns the buffer and releases it with free.
    if (length <= 0 || length > INT32_MAX || data == nullptr) {
        return 0;
    }
    unsigned char* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
    if (copy == nullptr) {
        scep_log(SCEP_LOG_ERROR, "could not malloc");
        return 0;
    }
    memcpy(copy, data, static_cast<size_t>(length));
    *out = copy;
    return static_cast<int32_t>(length);
}

// Writes the DER payload for the request's message type into a memory stream and copies it out.
// PKCSREQ carries the PKCS#10 request, GETCERTINITIAL the encryption certificate's issuer plus the
// request subject, and GETCERT and GETCRL an issuer-and-serial. The result is the byte count, or 0
// on any failure.
int32_t buildPayload(scep_request_t* request, unsigned char** out)
{
    // May be null. Only the branches that use it check it, so PKCSREQ works without an encryption
    // certificate.
    X509* enccert = scep_enccert_get(request->bundle);
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem) {
        return 0;
    }
    switch (request->msgType) {
    case SCEP_MSG_PKCSREQ:
        if (request->p10 == nullptr || i2d_X509_REQ_bio(mem.get(), request->p10) != 1) {
            scep_log(SCEP_LOG_ERROR, "error writing certificate request in bio");
            return 0;
        }
        break;
    case SCEP_MSG_GETCERTINITIAL: {
        if (request->p10 == nullptr || enccert == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error setting GetCertInitial data");
            return 0;
        }
        // Lives on the stack and only borrows both names, so it is never freed. The empty-name
        // check below gives a specific log line before the encode callback would also refuse it.
        PKCS7_ISSUER_AND_SUBJECT ias;
        ias.issuer = X509_get_issuer_name(enccert);
        ias.subject = X509_REQ_get_subject_name(request->p10);
        if (!nameHasEntries(ias.issuer) || !nameHasEntries(ias.subject)) {
            scep_log(SCEP_LOG_ERROR, "error setting GetCertInitial data");
            return 0;
        }
        if (ASN1_item_i2d_bio(ASN1_ITEM_rptr(PKCS7_ISSUER_AND_SUBJECT), mem.get(), &ias) != 1) {
            scep_log(SCEP_LOG_ERROR, "error writing GetCertInitial data in bio");
            return 0;
        }
        break;
    }
    case SCEP_MSG_GETCERT:
    case SCEP_MSG_GETCRL: {
        // For GETCRL the serial is fixed at 1, so the zero check only fires for GETCERT. For
        // example, GETCERT with request->serial 0 logs and returns 0.
        int64_t serial = request->msgType == SCEP_MSG_GETCRL ? 1 : request->serial;
        if (serial == 0) {
            scep_log(SCEP_LOG_ERROR, "Getcert needs a serial number and none set.");
            return 0;
        }
        if (enccert == nullptr) {
            return 0;
        }
        PKCS7_ISSUER_AND_SERIAL* ias = PKCS7_ISSUER_AND_SERIAL_new();
        if (ias == nullptr) {
            return 0;
        }
        // X509_NAME_set stores a duplicate of the issuer name, so freeing ias below leaves the
        // certificate's name intact.
        bool ok = X509_NAME_set(&ias->issuer, X509_get_issuer_name(enccert)) == 1 &&
                  ASN1_INTEGER_set_int64(ias->serial, serial) == 1;
        if (!ok) {
            scep_log(SCEP_LOG_ERROR, "error converting serial");
        } else if (ASN1_item_i2d_bio(ASN1_ITEM_rptr(PKCS7_ISSUER_AND_SERIAL), mem.get(), ias) != 1) {
            scep_log(SCEP_LOG_ERROR, "error writing GetCert data in bio");
            ok = false;
        }
        PKCS7_ISSUER_AND_SERIAL_free(ias);
        if (!ok) {
            return 0;
        }
        break;
    }
    // Any other message type produces no payload.
    default:
        scep_log(SCEP_LOG_ERROR, "flush failed.");
        return 0;
    }
    // Flush before reading the memory stream so that every written byte is visible to copyOut.
    if (BIO_flush(mem.get()) != 1) {
        scep_log(SCEP_LOG_ERROR, "flush failed.");
        return 0;
    }
    return copyOut(mem.get(), out);
}

}  // namespace

// Order matters here. The transaction id and algorithms are checked first, then the payload is
// built, encrypted and signed. A weak-algorithm result passes through unchanged, every other
// failure becomes SCEP_RC_PKCS7_ERROR, and on success the signing result is returned.
int32_t pkcs7_wrap(scep_request_t* request)
{
    if (request == nullptr) {
        return SCEP_RC_PKCS7_ERROR;
    }
    if (request->transId == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No transaction ID in request.");
        return SCEP_RC_PKCS7_ERROR;
    }
    // The cipher is only checked when the digest passed. A check result other than OK or
    // WEAK_ALGORITHM is reported as a PKCS#7 error.
    int32_t check = scep_digest_check(static_cast<int>(request->hashalg));
    if (check == SCEP_RC_OK) {
        check = scep_cipher_check(static_cast<int>(request->encalg));
    }
    if (check != SCEP_RC_OK) {
        return check == SCEP_RC_WEAK_ALGORITHM ? SCEP_RC_WEAK_ALGORITHM : SCEP_RC_PKCS7_ERROR;
    }
    unsigned char* payload = nullptr;
    int32_t payloadLength = buildPayload(request, &payload);
    if (payloadLength < 1) {
        return SCEP_RC_PKCS7_ERROR;
    }
    unsigned char* envelope = nullptr;
    int32_t envelopeLength = inner_pkcs7_encrypt(payload, payloadLength, scep_enccert_get(request->bundle),
                                                 scep_encalg(static_cast<int>(request->encalg)), &envelope);
    // The plaintext payload is released right after encryption, whether or not encryption
    // succeeded.
    free(payload);
    if (envelopeLength < 1) {
        return SCEP_RC_PKCS7_ERROR;
    }
    // An existing nonce is reused. Otherwise a 16-byte nonce is created and kept on the request,
    // because pkcs7_unwrap_and_verify later requires the reply's recipientNonce to equal it.
    if (request->senderNonce == nullptr) {
        request->senderNonce = scep_nonce_create(16, nullptr);
        if (request->senderNonce == nullptr) {
            free(envelope);
            return SCEP_RC_PKCS7_ERROR;
        }
        print_nonce(request->senderNonce, "Sender Nonce before send");
    }
    if (request->sigkey == nullptr) {
        free(envelope);
        return SCEP_RC_PKCS7_ERROR;
    }
    // pkiStatus -1 and a null recipient nonce leave the status, failInfo and recipientNonce
    // attributes out, as a request needs. The signed DER replaces request->p7 and its length goes
    // to request->p7len.
    int32_t rc = pkcs7_wrap_data(envelope, envelopeLength, request->senderNonce, nullptr, -1, 0,
                                 scep_hashalg(static_cast<int>(request->hashalg)), request->sigcert,
                                 request->sigkey, request->transId, request->p7authz,
                                 static_cast<int>(request->msgType), &request->p7, &request->p7len);
    free(envelope);
    return rc;
}

// Builds enveloped data for one recipient and copies its DER into a new heap buffer at *out. It
// returns the length, or 0 on any bad argument or failure. PKCS7_BINARY keeps the payload bytes
// from line-ending translation.
int32_t inner_pkcs7_encrypt(const unsigned char* payload, int32_t length, X509* recipient, const EVP_CIPHER* cipher,
                            unsigned char** out)
{
    if (payload == nullptr || length < 1 || recipient == nullptr || cipher == nullptr || out == nullptr) {
        return 0;
    }
    scep_log(SCEP_LOG_DEBUG, "creating inner PKCS#7");
    scep_log(SCEP_LOG_DEBUG, "data payload size: %d bytes", length);
    // The stack only points at the recipient, so sk_X509_free releases the stack and not the
    // certificate.
    STACK_OF(X509)* recipients = sk_X509_new_null();
    if (recipients == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error creating certificate stack");
        return 0;
    }
    if (sk_X509_push(recipients, recipient) == 0) {
        scep_log(SCEP_LOG_ERROR, "error adding recipient encryption certificate");
        sk_X509_free(recipients);
        return 0;
    }
    // BIO_new_mem_buf reads the caller's payload in place and does not copy it, so the payload
    // must outlive this stream.
    BioPtr data(BIO_new_mem_buf(payload, length));
    if (!data) {
        scep_log(SCEP_LOG_ERROR, "error creating data bio");
        sk_X509_free(recipients);
        return 0;
    }
    PKCS7* p7 = PKCS7_encrypt(recipients, data.get(), cipher, PKCS7_BINARY);
    sk_X509_free(recipients);
    if (p7 == nullptr) {
        scep_log(SCEP_LOG_ERROR, "request payload encrypt failed");
        scep_log_openssl_err();
        return 0;
    }
    scep_log(SCEP_LOG_INFO, "successfully encrypted payload");
    BioPtr mem(BIO_new(BIO_s_mem()));
    // The PKCS#7 is released whether or not the DER write succeeded, so every path after this
    // point frees only the stream.
    int written = mem ? i2d_PKCS7_bio(mem.get(), p7) : 0;
    PKCS7_free(p7);
    if (written != 1) {
        scep_log(SCEP_LOG_ERROR, "error writing encrypted data");
        return 0;
    }
    if (BIO_flush(mem.get()) != 1) {
        scep_log(SCEP_LOG_ERROR, "flush failed.");
        return 0;
    }
    int32_t result = copyOut(mem.get(), out);
    scep_log(SCEP_LOG_DEBUG, "envelope size: %d bytes", result);
    return result;
}

// Copies length bytes of data into an ASN.1 string of the given type, wraps it in an attribute and
// appends it. The stack is created on first use and is owned by the caller. The result is 1, or 0
// for null data, a zero nid, a length below 1 or any allocation failure.
int scep_attribute_add(STACK_OF(X509_ATTRIBUTE) * *attributes, int nid, int type, const void* data, int length)
{
    if (attributes == nullptr || data == nullptr || length < 1 || nid == 0) {
        scep_log(SCEP_LOG_ERROR, "error adding attribute %s", nid != 0 ? OBJ_nid2sn(nid) : "(none)");
        return 0;
    }
    scep_log(SCEP_LOG_DEBUG, "adding attribute %s", OBJ_nid2sn(nid));
    ASN1_STRING* value = ASN1_STRING_type_new(type);
    X509_ATTRIBUTE* attribute = nullptr;
    if (value != nullptr && ASN1_STRING_set(value, data, length) == 1) {
        attribute = X509_ATTRIBUTE_create(nid, type, value);
    }
    if (attribute == nullptr) {
        ASN1_STRING_free(value);
        scep_log(SCEP_LOG_ERROR, "error adding attribute %s", OBJ_nid2sn(nid));
        return 0;
    }
    // A newly created empty stack stays in *attributes even if the push below fails, so the caller
    // still has to free it.
    if (*attributes == nullptr) {
        *attributes = sk_X509_ATTRIBUTE_new_null();
    }
    if (*attributes == nullptr || sk_X509_ATTRIBUTE_push(*attributes, attribute) == 0) {
        X509_ATTRIBUTE_free(attribute);
        scep_log(SCEP_LOG_ERROR, "error adding attribute %s", OBJ_nid2sn(nid));
        return 0;
    }
    return 1;
}

// Reads the first value of the first attribute with this nid. Only PrintableString and OctetString
// are supported, and the stored type must equal the one asked for.
int32_t scep_attribute_get(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int type, unsigned char** out)
{
    if (attributes == nullptr || nid == 0 || out == nullptr) {
        return 0;
    }
    int index = X509at_get_attr_by_NID(attributes, nid, -1);
    if (index < 0) {
        return 0;
    }
    X509_ATTRIBUTE* attribute = X509at_get_attr(attributes, index);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || ASN1_TYPE_get(value) != type ||
        (type != V_ASN1_PRINTABLESTRING && type != V_ASN1_OCTET_STRING)) {
        return 0;
    }
    const ASN1_STRING* text = value->value.asn1_string;
    int length = ASN1_STRING_length(text);
    if (length < 0) {
        return 0;
    }
    // A PrintableString comes back NUL-terminated, and its count includes the terminator: "abc"
    // gives 4 and an empty string gives 1.
    if (type == V_ASN1_PRINTABLESTRING) {
        unsigned char* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 1));
        if (copy == nullptr) {
            return 0;
        }
        memcpy(copy, ASN1_STRING_get0_data(text), static_cast<size_t>(length));
        copy[length] = '\0';
        *out = copy;
        return length + 1;
    }
    // An OctetString comes back as raw bytes with their exact count. An empty one still sets *out
    // to a one-byte buffer and returns 0, so callers test the pointer rather than the count.
    scep_log(SCEP_LOG_DEBUG, "allocating %d bytes for attribute %s.", length, OBJ_nid2sn(nid));
    unsigned char* copy = static_cast<unsigned char*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (copy == nullptr) {
        return 0;
    }
    memcpy(copy, ASN1_STRING_get0_data(text), static_cast<size_t>(length));
    *out = copy;
    return length;
}

// Builds a signedData with one signer over the envelope and signed attributes in this order:
// transactionID (when given), messageType, senderNonce, recipientNonce and authorization (when
// given), then pkiStatus when it is 0 or more, plus failInfo only for FAILURE. *outLength is
// zeroed on entry. Only on success is the old *inOut freed and replaced with the DER.
int32_t pkcs7_wrap_data(const unsigned char* envelope, int32_t length, const scep_nonce_t* senderNonce,
                        const scep_nonce_t* recipientNonce, int pkiStatus, int failInfo, const EVP_MD* md,
                        X509* signerCert, EVP_PKEY* signerKey, const char* transId, const scep_authz_t* authz,
                        int msgType, unsigned char** inOut, int32_t* outLength)
{
    if (envelope == nullptr || length < 1 || senderNonce == nullptr || md == nullptr || signerCert == nullptr ||
        signerKey == nullptr || inOut == nullptr || outLength == nullptr || msgType < 0) {
        scep_log(SCEP_LOG_DEBUG, "missing parameters");
        if (outLength != nullptr) {
            *outLength = 0;
        }
        return SCEP_RC_PKCS7_ERROR;
    }
    *outLength = 0;
    scep_log(SCEP_LOG_DEBUG, "creating outer PKCS#7");
    PKCS7* p7 = PKCS7_new();
    if (p7 == nullptr) {
        scep_log(SCEP_LOG_ERROR, "failed creating PKCS#7 for signing");
        return SCEP_RC_PKCS7_ERROR;
    }
    // Frees the PKCS#7 on every early return below.
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> holder(p7, PKCS7_free);
    if (PKCS7_set_type(p7, NID_pkcs7_signed) != 1) {
        scep_log(SCEP_LOG_ERROR, "failed setting PKCS#7 type");
        return SCEP_RC_PKCS7_ERROR;
    }
    PKCS7_SIGNER_INFO* signer = nullptr;
    // The signer certificate is embedded so that the receiver can find the key that verifies the
    // signature.
    if (PKCS7_add_certificate(p7, signerCert) != 1 ||
        (signer = PKCS7_add_signature(p7, signerCert, signerKey, md)) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error adding PKCS#7 signature");
        scep_log_openssl_err();
        return SCEP_RC_PKCS7_ERROR;
    }
    scep_log(SCEP_LOG_DEBUG, "adding signed attributes");
    STACK_OF(X509_ATTRIBUTE)* attributes = nullptr;
    // Sixteen bytes hold any int in decimal, at most 11 characters with the sign, plus the
    // terminator.
    char number[16];
    bool ok = true;
    if (transId != nullptr) {
        ok = scep_attribute_add(&attributes, scep_oids[SCEP_OID_TRANS_ID], V_ASN1_PRINTABLESTRING, transId,
                                static_cast<int>(strlen(transId))) == 1;
    }
    // The message type travels as decimal text, so 19 becomes the two-character string "19".
    snprintf(number, sizeof(number), "%d", msgType);
    ok = ok && scep_attribute_add(&attributes, scep_oids[SCEP_OID_MESSAGE_TYPE], V_ASN1_PRINTABLESTRING, number,
                                  static_cast<int>(strlen(number))) == 1;
    ok = ok && scep_attribute_add(&attributes, scep_oids[SCEP_OID_SENDER_NONCE], V_ASN1_OCTET_STRING,
                                  senderNonce->data, senderNonce->len) == 1;
    if (ok && recipientNonce != nullptr) {
        ok = scep_attribute_add(&attributes, scep_oids[SCEP_OID_RECIPIENT_NONCE], V_ASN1_OCTET_STRING,
                                recipientNonce->data, recipientNonce->len) == 1;
    }
    if (ok && authz != nullptr) {
        ok = add_authz_attr(&attributes, authz) == 1;
    }
    if (ok && pkiStatus >= 0) {
        snprintf(number, sizeof(number), "%d", pkiStatus);
        ok = scep_attribute_add(&attributes, scep_oids[SCEP_OID_PKI_STATUS], V_ASN1_PRINTABLESTRING, number,
                                static_cast<int>(strlen(number))) == 1;
        if (ok && pkiStatus == SCEP_PKISTATUS_FAILURE) {
            snprintf(number, sizeof(number), "%d", failInfo);
            ok = scep_attribute_add(&attributes, scep_oids[SCEP_OID_FAIL_INFO], V_ASN1_PRINTABLESTRING, number,
                                    static_cast<int>(strlen(number))) == 1;
        }
    }
    if (ok) {
        // PKCS7_set_signed_attributes stores duplicates, so the local stack is released below on
        // both success and failure.
        ok = PKCS7_set_signed_attributes(signer, attributes) == 1;
    }
    sk_X509_ATTRIBUTE_pop_free(attributes, X509_ATTRIBUTE_free);
    if (!ok) {
        return SCEP_RC_PKCS7_ERROR;
    }
    // Added after the set call because that call replaces the signer's whole attribute set, which
    // would drop a contentType added earlier.
    if (PKCS7_add_signed_attribute(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) != 1) {
        scep_log(SCEP_LOG_ERROR, "error adding NID_pkcs9_contentType");
        return SCEP_RC_PKCS7_ERROR;
    }
    if (PKCS7_content_new(p7, NID_pkcs7_data) != 1) {
        scep_log(SCEP_LOG_ERROR, "failed setting PKCS#7 content type");
        return SCEP_RC_PKCS7_ERROR;
    }
    // The returned chain digests whatever is written through it, and PKCS7_dataFinal then turns
    // those digests into the signature, so the envelope has to go through this stream.
    BIO* data = PKCS7_dataInit(p7, nullptr);
    if (data == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error opening bio for writing PKCS#7 data");
        scep_log_openssl_err();
        return SCEP_RC_PKCS7_ERROR;
    }
    BioPtr dataHolder(data);
    if (BIO_write(data, envelope, length) != length) {
        scep_log(SCEP_LOG_ERROR, "error writing PKCS#7 data");
        return SCEP_RC_PKCS7_ERROR;
    }
    scep_log(SCEP_LOG_DEBUG, "PKCS#7 data written successfully");
    if (PKCS7_dataFinal(p7, data) != 1) {
        scep_log(SCEP_LOG_ERROR, "error finalizing outer PKCS#7");
        scep_log_openssl_err();
        return SCEP_RC_PKCS7_ERROR;
    }
    unsigned char* der = nullptr;
    int derLength = i2d_PKCS7(p7, &der);
    if (derLength < 1 || der == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Writing p7 to buffer failed.");
        OPENSSL_free(der);
        return SCEP_RC_PKCS7_ERROR;
    }
    // The DER from i2d_PKCS7 belongs to OpenSSL's allocator. It is re-copied with memdup and the
    // original released, and only then is the old *inOut freed with free and replaced.
    unsigned char* copy = static_cast<unsigned char*>(memdup(der, derLength));
    OPENSSL_free(der);
    if (copy == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Writing p7 to buffer failed.");
        return SCEP_RC_PKCS7_ERROR;
    }
    free(*inOut);
    *inOut = copy;
    *outLength = derLength;
    scep_log(SCEP_LOG_DEBUG, "payload size: %d bytes", derLength);
    return SCEP_RC_OK;
}

namespace {

// The signer certificate has to chain to the bundle's CA certificate, the
// only trust anchor, through the bundle's certificates.
bool signerChainsToCa(X509* signer, scep_cert_bundle_t* bundle)
{
    X509* ca = scep_cacert_get(bundle);
    if (signer == nullptr || ca == nullptr) {
        return false;
    }
    // The store holds only the CA. The bundle's certificates serve as untrusted intermediates, and
    // both the context and the store are freed on every path.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = store != nullptr && ctx != nullptr && X509_STORE_add_cert(store, ca) == 1 &&
              X509_STORE_CTX_init(ctx, store, signer, scep_cert_bundle_sk(bundle)) == 1;
    if (ok) {
        // The CA of a SCEP proxy or an intermediate CA need not be self-signed.
        X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_PARTIAL_CHAIN);
        ok = X509_verify_cert(ctx) == 1;
        if (!ok) {
            scep_log(SCEP_LOG_ERROR, "signer certificate does not chain to the CA certificate: %s",
                     X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
        }
    }
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

}  // namespace

// With signers present, PKCS7_verify checks only the signature, and each signer certificate must
// then chain to the bundle's CA through signerChainsToCa. With no signers, only a degenerate
// certificates-only message without non-empty data is accepted.
int32_t pkcs7_check_signature(PKCS7* p7, scep_cert_bundle_t* bundle)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
        scep_log(SCEP_LOG_ERROR, "PKCS#7 is not signed!");
        return SCEP_RC_PKCS7_ERROR;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (sk_PKCS7_SIGNER_INFO_num(signers) > 0) {
        X509_STORE* store = bundle_to_store(bundle);
        if (store == nullptr) {
            scep_log(SCEP_LOG_ERROR, "Could not create cert store");
            return SCEP_RC_PKCS7_ERROR;
        }
        STACK_OF(X509)* extra = scep_cert_bundle_sk(bundle);
        // A PENDING or FAILURE CertRep may carry no content at all: it is then
        // verified over empty content.
        BioPtr empty(PKCS7_get_detached(p7) ? BIO_new_mem_buf("", 0) : nullptr);
        // PKCS7_NOVERIFY makes PKCS7_verify skip checking the signer certificate against the full
        // bundle store. Trust is decided in the loop below with the CA as the only anchor.
        int verified = PKCS7_verify(p7, extra, store, empty.get(), nullptr, PKCS7_NOVERIFY | PKCS7_NOCHAIN);
        X509_STORE_free(store);
        bool chained = false;
        if (verified == 1) {
            // The returned stack has to be freed, but the certificates in it are not owned and
            // stay alive.
            STACK_OF(X509)* signerCerts = PKCS7_get0_signers(p7, extra, 0);
            chained = signerCerts != nullptr && sk_X509_num(signerCerts) > 0;
            for (int i = 0; chained && i < sk_X509_num(signerCerts); ++i) {
                chained = signerChainsToCa(sk_X509_value(signerCerts, i), bundle);
            }
            sk_X509_free(signerCerts);
        }
        if (verified != 1 || !chained) {
            scep_log(SCEP_LOG_ERROR, "Could not verify signature.");
            scep_log_openssl_err();
            return SCEP_RC_PKCS7_ERROR;
        }
        scep_log(SCEP_LOG_INFO, "signature ok");
        return SCEP_RC_OK;
    }
    scep_log(SCEP_LOG_DEBUG, "PKCS7 has no signers");
    // A signer-less message carrying non-empty data is refused because its content would go
    // unverified.
    PKCS7* content = p7->d.sign != nullptr ? p7->d.sign->contents : nullptr;
    bool hasData = content != nullptr && PKCS7_type_is_data(content) && content->d.data != nullptr &&
                   ASN1_STRING_length(content->d.data) > 0;
    if (hasData) {
        return SCEP_RC_PKCS7_ERROR;
    }
    scep_log(SCEP_LOG_DEBUG, "PKCS7 has no data");
    scep_log(SCEP_LOG_INFO, "Degenerate certificate-only pkcs7. Skipping verify.");
    return SCEP_RC_OK;
}

// Reads the signed content through the PKCS7_dataInit chain in 1 KiB pieces into a memory stream
// and copies it out. It returns the byte count, or 0 when there is no content or on any failure.
int32_t pkcs7_get_content(PKCS7* p7, unsigned char** out)
{
    if (p7 == nullptr || out == nullptr) {
        return 0;
    }
    BIO* data = PKCS7_dataInit(p7, nullptr);
    if (data == nullptr) {
        scep_log(SCEP_LOG_ERROR, "cannot get PKCS#7 data");
        return 0;
    }
    BioPtr dataHolder(data);
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem) {
        return 0;
    }
    unsigned char piece[1024];
    int n = 0;
    while ((n = BIO_read(data, piece, sizeof(piece))) > 0) {
        if (BIO_write(mem.get(), piece, n) != n) {
            return 0;
        }
    }
    char* bytes = nullptr;
    long length = BIO_get_mem_data(mem.get(), &bytes);
    if (length <= 0) {
        scep_log(SCEP_LOG_ERROR, "cannot get PKCS#7 data");
        return 0;
    }
    scep_log(SCEP_LOG_DEBUG, "PKCS#7 contains %d bytes of enveloped data", static_cast<int>(length));
    return copyOut(mem.get(), out);
}

namespace {

// Reads a decimal PrintableString attribute; false when absent or not a number.
bool readNumberAttribute(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int32_t& value)
{
    unsigned char* text = nullptr;
    int32_t length = scep_attribute_get(attributes, nid, V_ASN1_PRINTABLESTRING, &text);
    // Below 2 means the attribute is missing or holds an empty string, which counts as 1 with the
    // terminator. On failure the value is left untouched.
    if (length < 2 || text == nullptr) {
        free(text);
        return false;
    }
    char* end = nullptr;
    long number = strtol(reinterpret_cast<char*>(text), &end, 10);
    // The whole text must be a decimal number that fits in 32 bits, so "3x" fails because parsing
    // stops before the end.
    bool ok = end != reinterpret_cast<char*>(text) && *end == '\0' && number >= INT32_MIN && number <= INT32_MAX;
    free(text);
    if (ok) {
        value = static_cast<int32_t>(number);
    }
    return ok;
}

// Clears pkiStatus so a caller never acts on a status left from an earlier reply.
int32_t unparsable(scep_request_t* request)
{
    request->pkiStatus = SCEP_VALUE_NONE;
    scep_log(SCEP_LOG_ERROR, "Reply could not be parsed");
    return SCEP_RC_PKCS7_ERROR;
}

// The outer content is the DER of an enveloped PKCS#7, decrypted with the request's signing key
// and certificate. Its plaintext is parsed as another PKCS#7 that replaces request->replyContent.
// Signed or encrypted inner types are only logged, and the enveloped check below then refuses
// them.
int32_t readIssued(PKCS7* reply, scep_request_t* request)
{
    unsigned char* content = nullptr;
    int32_t length = pkcs7_get_content(reply, &content);
    if (length < 1) {
        scep_log(SCEP_LOG_ERROR, "No payload");
        return SCEP_RC_PKCS7_ERROR;
    }
    scep_log(SCEP_LOG_DEBUG, "reading inner PKCS#7");
    const unsigned char* cursor = content;
    PKCS7* inner = d2i_PKCS7(nullptr, &cursor, length);
    free(content);
    if (inner == nullptr) {
        scep_log(SCEP_LOG_ERROR, "cannot read inner PKCS#7");
        return SCEP_RC_PKCS7_ERROR;
    }
    if (PKCS7_type_is_signed(inner)) {
        scep_log(SCEP_LOG_INFO, "request is signed and should be enveloped.");
    } else if (PKCS7_type_is_encrypted(inner)) {
        scep_log(SCEP_LOG_INFO, "request is encrypted and should be enveloped.");
    }
    scep_log(SCEP_LOG_DEBUG, "decrypting inner PKCS#7");
    BioPtr mem(BIO_new(BIO_s_mem()));
    bool ok = mem && PKCS7_type_is_enveloped(inner) &&
              PKCS7_decrypt(inner, request->sigkey, request->sigcert, mem.get(), 0) == 1 &&
              BIO_flush(mem.get()) == 1;
    PKCS7_free(inner);
    if (!ok) {
        scep_log(SCEP_LOG_ERROR, "error decrypting inner PKCS#7");
        scep_log_openssl_err();
        return SCEP_RC_PKCS7_ERROR;
    }
    char* bytes = nullptr;
    long decrypted = BIO_get_mem_data(mem.get(), &bytes);
    const unsigned char* dcursor = reinterpret_cast<const unsigned char*>(bytes);
    // Empty decrypted output skips parsing and counts as unparsable.
    PKCS7* issued = decrypted > 0 ? d2i_PKCS7(nullptr, &dcursor, decrypted) : nullptr;
    if (issued == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not parse internal pkcs7");
        return SCEP_RC_PKCS7_ERROR;
    }
    PKCS7_free(request->replyContent);
    request->replyContent = issued;
    return SCEP_RC_OK;
}

}  // namespace

// Checks run in a fixed order: parse, signed type, signature and chain, the first signer's
// attributes, an exact transaction id, a CertRep message type, the recipient nonce and then
// pkiStatus. SCEP_RC_OK covers SUCCESS with issued content, PENDING, and FAILURE with an in-range
// failInfo, so callers tell them apart by request->pkiStatus.
int32_t pkcs7_unwrap_and_verify(const unsigned char* reply, int32_t length, scep_request_t* request)
{
    if (reply == nullptr || length < 1 || request == nullptr || request->bundle == nullptr) {
        return SCEP_RC_PKCS7_ERROR;
    }
    BioPtr in(BIO_new_mem_buf(reply, length));
    if (!in) {
        scep_log(SCEP_LOG_ERROR, "Could not create bio");
        return SCEP_RC_PKCS7_ERROR;
    }
    PKCS7* p7 = d2i_PKCS7_bio(in.get(), nullptr);
    if (p7 == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not parse p7 reply");
        return SCEP_RC_PKCS7_ERROR;
    }
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> holder(p7, PKCS7_free);
    if (!PKCS7_type_is_signed(p7)) {
        scep_log(SCEP_LOG_ERROR, "PKCS#7 is not signed!");
        return SCEP_RC_PKCS7_ERROR;
    }
    // A reply without signers is not a CertRep; it is refused like a bad signature.
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7)) < 1 ||
        pkcs7_check_signature(p7, request->bundle) != SCEP_RC_OK) {
        scep_log(SCEP_LOG_ERROR, "error verifying signature");
        return SCEP_RC_PKCS7_ERROR;
    }
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    if (signer == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No signer info in pkcs7");
        return unparsable(request);
    }
    STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signer);
    if (attributes == nullptr || sk_X509_ATTRIBUTE_num(attributes) < 1) {
        scep_log(SCEP_LOG_ERROR, "no attributes found");
        return unparsable(request);
    }

    unsigned char* transId = nullptr;
    int32_t transLength = scep_attribute_get(attributes, scep_oids[SCEP_OID_TRANS_ID], V_ASN1_PRINTABLESTRING,
                                             &transId);
    if (transLength < 1) {
        scep_log(SCEP_LOG_ERROR, "cannot find transId");
        return unparsable(request);
    }
    scep_log(SCEP_LOG_DEBUG, "reply transaction id: %s", reinterpret_cast<char*>(transId));
    // The attribute count includes the terminator, so for "abc" it is 4: three bytes are compared
    // and the lengths must also agree.
    bool sameId = request->transId != nullptr &&
                  static_cast<size_t>(transLength - 1) == strlen(request->transId) &&
                  memcmp(transId, request->transId, static_cast<size_t>(transLength - 1)) == 0;
    free(transId);
    if (!sameId) {
        scep_log(SCEP_LOG_ERROR, "transaction id mismatch");
        return unparsable(request);
    }

    int32_t messageType = -1;
    if (!readNumberAttribute(attributes, scep_oids[SCEP_OID_MESSAGE_TYPE], messageType)) {
        scep_log(SCEP_LOG_ERROR, "cannot find messageType");
        return unparsable(request);
    }
    if (messageType != SCEP_MSG_CERTREP) {
        scep_log(SCEP_LOG_ERROR, "wrong message type in reply");
        return unparsable(request);
    }
    scep_log(SCEP_LOG_INFO, "reply message type is good");

    unsigned char* bytes = nullptr;
    int32_t nonceLength = scep_attribute_get(attributes, scep_oids[SCEP_OID_SENDER_NONCE], V_ASN1_OCTET_STRING,
                                             &bytes);
    // A missing senderNonce is only logged. The reply is not refused for it.
    if (bytes == nullptr) {
        scep_log(SCEP_LOG_ERROR, "cannot find senderNonce");
    } else {
        // The nonce only borrows the bytes for printing, and they are freed right after.
        scep_nonce_t nonce{nonceLength, bytes};
        print_nonce(&nonce, "SenderNonce in reply");
        free(bytes);
        bytes = nullptr;
    }

    nonceLength = scep_attribute_get(attributes, scep_oids[SCEP_OID_RECIPIENT_NONCE], V_ASN1_OCTET_STRING, &bytes);
    if (bytes == nullptr) {
        scep_log(SCEP_LOG_ERROR, "cannot find recipientNonce");
        return unparsable(request);
    }
    scep_nonce_t recipient{nonceLength, bytes};
    print_nonce(&recipient, "recipientNonce in reply");
    // The reply has to answer this request: its recipient nonce is our sender nonce.
    bool nonceMatches = request->senderNonce != nullptr && compare_nonce(&recipient, request->senderNonce) == 0;
    free(bytes);
    if (!nonceMatches) {
        scep_log(SCEP_LOG_ERROR, "corrupted nonce received");
        return unparsable(request);
    }

    int32_t status = SCEP_VALUE_NONE;
    if (!readNumberAttribute(attributes, scep_oids[SCEP_OID_PKI_STATUS], status)) {
        scep_log(SCEP_LOG_ERROR, "cannot find pkiStatus");
        return unparsable(request);
    }
    request->pkiStatus = status;
    // A status whose number equals SCEP_VALUE_NONE is treated as unparsable, even though it has
    // already been stored.
    switch (status) {
    case SCEP_VALUE_NONE:
        scep_log(SCEP_LOG_ERROR, "Reply could not be parsed");
        return SCEP_RC_PKCS7_ERROR;
    case SCEP_PKISTATUS_SUCCESS:
        scep_log(SCEP_LOG_INFO, "pkistatus: SUCCESS");
        return readIssued(p7, request);
    case SCEP_PKISTATUS_FAILURE: {
        scep_log(SCEP_LOG_ERROR, "pkistatus: FAILURE");
        int32_t failInfo = SCEP_VALUE_NONE;
        if (!readNumberAttribute(attributes, scep_oids[SCEP_OID_FAIL_INFO], failInfo)) {
            scep_log(SCEP_LOG_ERROR, "cannot find failInfo");
            return SCEP_RC_PKCS7_ERROR;
        }
        // failInfo is stored before the range check, so an out-of-range value stays visible on the
        // request even though the call fails.
        request->failInfo = failInfo;
        if (failInfo < SCEP_FAILINFO_BADALG || failInfo > SCEP_FAILINFO_BADCERTID) {
            scep_log(SCEP_LOG_ERROR, "wrong failInfo(%d) in reply", failInfo);
            return SCEP_RC_PKCS7_ERROR;
        }
        scep_log(SCEP_LOG_INFO, "reason: %s", scep_failinfo_str(failInfo));
        // A well-formed FAILURE reply counts as a successful parse, and the failure itself is
        // carried in pkiStatus and failInfo.
        return SCEP_RC_OK;
    }
    case SCEP_PKISTATUS_PENDING:
        scep_log(SCEP_LOG_INFO, "pkistatus: PENDING");
        return SCEP_RC_OK;
    default:
        scep_log(SCEP_LOG_ERROR, "wrong pkistatus in reply");
        return SCEP_RC_PKCS7_ERROR;
    }
}
