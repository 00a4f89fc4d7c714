/*
 * Helper routines for the SCEP library's certificate handling. They check issuers, compute and
 * compare digests, search certificate lists and signed PKCS#7 structures, convert between lists
 * and PEM text, and print summaries. Memory-stream text is copied out by bioToText. Equality is
 * always decided with X509_cmp, whether through contains or directly. The list helpers differ in
 * ownership: sk_X509_dup_push and x509_stack_union push copies, while sk_X509_push_uniq and
 * x509_stack_merge take over the certificates they are given. The find_* searches return entries
 * of the searched list or PKCS#7 structure, so their results live only as long as that container.
 */
#include "scep_cert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "scep.h"
#include "scep_logging.h"
#include "scep_util.h"

namespace {

// Compared byte for byte and by exact length, without its terminating NUL, in scep_name_is_ra.
const char kRaUnit[] = "zanth RA";

// Copies the memory stream's bytes into a new NUL-terminated heap text.
char* bioToText(BIO* bio)
{
    char* data = nullptr;
    // The returned length is the stream's byte count; an empty stream gives 0 and so a null result
    // rather than an empty text.
    long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr) {
        return nullptr;
    }
    // One extra byte for the terminator, because memory-stream data is not NUL-terminated.
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) {
        return nullptr;
    }
    memcpy(text, data, static_cast<size_t>(length));
    text[length] = '\0';
    return text;
}

bool contains(STACK_OF(X509) * list, X509* cert)
{
    for (int i = 0; i < sk_X509_num(list); ++i) {
        // X509_cmp answers 0 for equal certificates, so a different object with the same content
        // also counts as listed.
        if (X509_cmp(sk_X509_value(list, i), cert) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t scep_verify_cert(X509* issuer, X509* cert)
{
    if (issuer == nullptr || cert == nullptr) {
        return SCEP_RC_ERROR;
    }
    // This only checks that names and key identifiers link the two; the signature itself is
    // checked next.
    if (X509_check_issued(issuer, cert) != X509_V_OK) {
        return SCEP_RC_ERROR;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (key == nullptr || X509_verify(cert, key) != 1) {
        // Leaves no OpenSSL error behind for a failed check, so later error reports are not mixed
        // up with it.
        ERR_clear_error();
        return SCEP_RC_ERROR;
    }
    return SCEP_RC_OK;
}

char* scep_cert_fingerprint(X509* cert, int hashalg)
{
    // A zero algorithm is refused before any lookup, so no digest is computed.
    if (hashalg == 0) {
        scep_log(SCEP_LOG_ERROR, "No hash algorithm type specified in scep_key_fingerprint.");
        return nullptr;
    }
    const EVP_MD* md = scep_hashalg(hashalg);
    // Sized for the largest digest OpenSSL supports; X509_digest writes the real size into length.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (cert == nullptr || md == nullptr || X509_digest(cert, md, digest, &length) != 1) {
        scep_log(SCEP_LOG_ERROR, "X509-digest failed.");
        return nullptr;
    }
    scep_nonce_t digestBytes = {static_cast<int32_t>(length), digest};
    return nonce_to_str(&digestBytes, nullptr, 0);
}

int32_t scep_cert_verify_fingerprint(X509* cert, const char* expected, int hashalg)
{
    // A null or empty expected value is refused before any digest is made.
    if (expected == nullptr || expected[0] == '\0') {
        return SCEP_RC_ERROR;
    }
    char* fingerprint = scep_cert_fingerprint(cert, hashalg);
    if (fingerprint == nullptr) {
        return SCEP_RC_ERROR;
    }
    // A leading part of a fingerprint identifies nothing: the whole text has to match.
    int32_t rc = SCEP_RC_ERROR;
    if (strcmp(fingerprint, expected) == 0) {
        rc = SCEP_RC_OK;
    }
    free(fingerprint);
    return rc;
}

X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION) * extensions, int nid)
{
    // Starting at -1 finds the first matching extension; later duplicates are ignored.
    int index = X509v3_get_ext_by_NID(extensions, nid, -1);
    return index < 0 ? nullptr : X509v3_get_ext(extensions, index);
}

char* scep_x509_ext_to_str(X509_EXTENSION* extension)
{
    if (extension == nullptr) {
        return nullptr;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return nullptr;
    }
    char* text = nullptr;
    // Flags and indent of 0 give OpenSSL's plain printout of the extension.
    if (X509V3_EXT_print(bio, extension, 0, 0) == 1) {
        text = bioToText(bio);
    }
    BIO_free(bio);
    return text;
}

X509* sk_X509_dup_push(STACK_OF(X509) * list, X509* cert)
{
    if (list == nullptr || cert == nullptr) {
        return nullptr;
    }
    X509* copy = X509_dup(cert);
    if (copy == nullptr) {
        return nullptr;
    }
    // sk_X509_push answers the new count, so 0 or less is a failure; the copy is freed so nothing
    // leaks.
    if (sk_X509_push(list, copy) <= 0) {
        X509_free(copy);
        return nullptr;
    }
    return copy;
}

int sk_X509_push_uniq(STACK_OF(X509) * list, X509* cert)
{
    if (list == nullptr || cert == nullptr) {
        return 0;
    }
    // The duplicate is freed here because the caller gave up ownership, and 1 is returned as if
    // the push succeeded.
    if (contains(list, cert)) {
        X509_free(cert);
        return 1;
    }
    return sk_X509_push(list, cert);
}

int x509_stack_union(STACK_OF(X509) * from, STACK_OF(X509) * into)
{
    if (into == nullptr) {
        return 0;
    }
    // A null from gives a count of -1, so nothing is copied and 1 is returned.
    for (int i = 0; i < sk_X509_num(from); ++i) {
        X509* cert = sk_X509_value(from, i);
        // A failure stops the union with the copies made so far left in into.
        if (!contains(into, cert) && sk_X509_dup_push(into, cert) == nullptr) {
            return 0;
        }
    }
    return 1;
}

int x509_stack_merge(STACK_OF(X509) * from, STACK_OF(X509) * into)
{
    if (into == nullptr) {
        return 0;
    }
    int result = 1;
    X509* cert = nullptr;
    // Each certificate is shifted off the front, so into keeps from's order, and from shrinks to
    // empty as it is consumed.
    while (from != nullptr && (cert = sk_X509_shift(from)) != nullptr) {
        if (sk_X509_push_uniq(into, cert) <= 0) {
            X509_free(cert);
            // On failure the certificate in hand and the rest of from are freed, so from is
            // consumed whether or not the merge succeeds.
            sk_X509_pop_free(from, X509_free);
            return 0;
        }
    }
    sk_X509_free(from);
    return result;
}

int scep_cert_info_bio(BIO* bio, X509* cert, int hashalg)
{
    if (bio == nullptr || cert == nullptr) {
        return 0;
    }
    if (hashalg == 0) {
        // A zero hash algorithm falls back to SHA-1 for the printed fingerprint.
        hashalg = SCEP_HASH_SHA1;
    }
    char name[1024];
    // X509_NAME_oneline truncates names longer than the buffer.
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof(name));
    BIO_printf(bio, "found certificate with:\n   subject: %s\n", name);
    X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof(name));
    BIO_printf(bio, "   issuer: %s\n", name);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    if (serial != nullptr) {
        BIO_printf(bio, "   Serial: %lu\n", static_cast<unsigned long>(ASN1_INTEGER_get(serial)));
    }
    const EVP_MD* md = scep_hashalg(hashalg);
    char* fingerprint = scep_cert_fingerprint(cert, hashalg);
    BIO_printf(bio, "   %s fingerprint: %s\n", md != nullptr ? OBJ_nid2sn(EVP_MD_type(md)) : "",
               fingerprint != nullptr ? fingerprint : "");
    free(fingerprint);
    int index = X509_get_ext_by_NID(cert, NID_key_usage, -1);
    if (index >= 0) {
        BIO_printf(bio, "   usage: ");
        X509V3_EXT_print(bio, X509_get_ext(cert, index), 0, 0);
        BIO_printf(bio, "\n");
    }
    // The NUL byte lets a reader of a memory stream use the output directly as a C string.
    BIO_write(bio, "", 1);
    return BIO_flush(bio) == 1 ? 1 : 0;
}

STACK_OF(X509) * pem_to_stack(const char* pem)
{
    if (pem == nullptr) {
        return nullptr;
    }
    // A length of -1 makes OpenSSL take the text up to its terminating NUL.
    BIO* bio = BIO_new_mem_buf(pem, -1);
    STACK_OF(X509)* list = sk_X509_new_null();
    if (bio == nullptr || list == nullptr) {
        BIO_free(bio);
        sk_X509_free(list);
        return nullptr;
    }
    X509* cert = nullptr;
    while ((cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr) {
        if (sk_X509_push(list, cert) <= 0) {
            X509_free(cert);
            // A failed push ends reading but keeps the certificates already listed.
            break;
        }
    }
    // Reading stops with an end-of-data error.
    ERR_clear_error();
    BIO_free(bio);
    // Text with no readable certificate gives null, not an empty list.
    if (sk_X509_num(list) <= 0) {
        sk_X509_free(list);
        return nullptr;
    }
    return list;
}

char* stack_to_pem(STACK_OF(X509) * list)
{
    if (sk_X509_num(list) <= 0) {
        scep_log(SCEP_LOG_ERROR, "No Certificates in stack.");
        return nullptr;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return nullptr;
    }
    char* text = nullptr;
    bool ok = true;
    for (int i = 0; i < sk_X509_num(list) && ok; ++i) {
        if (PEM_write_bio_X509(bio, sk_X509_value(list, i)) != 1) {
            scep_log(SCEP_LOG_ERROR, "Could not write pem cert to mem: %s", strerror(errno));
            ok = false;
        }
    }
    // The trailing NUL is part of the stream data, and bioToText adds one more terminator after
    // it.
    if (ok && BIO_write(bio, "", 1) != 1) {
        scep_log(SCEP_LOG_ERROR, "bio write failed.\n");
        ok = false;
    }
    if (ok && BIO_flush(bio) != 1) {
        scep_log(SCEP_LOG_ERROR, "Couldn't flush.");
        ok = false;
    }
    if (ok) {
        text = bioToText(bio);
        if (text == nullptr) {
            scep_log(SCEP_LOG_ERROR, "Could not convert x509 to pem");
        }
    }
    BIO_free(bio);
    return text;
}

X509* find_cert_by_key(STACK_OF(X509) * list, EVP_PKEY* key)
{
    if (key == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(list); ++i) {
        X509* cert = sk_X509_value(list, i);
        scep_log_cert_info(cert, 0);
        EVP_PKEY* certKey = X509_get0_pubkey(cert);
        // Subject equal to issuer is skipped, so a self-issued certificate holding the same key is
        // never returned, for example the requester's own signer certificate.
        if (certKey != nullptr && EVP_PKEY_eq(certKey, key) == 1 &&
            X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) != 0) {
            return cert;
        }
    }
    return nullptr;
}

X509* find_cert_by_subject(STACK_OF(X509) * list, X509_NAME* name)
{
    if (list == nullptr || name == nullptr) {
        return nullptr;
    }
    return X509_find_by_subject(list, name);
}

X509* find_cert_by_serial(STACK_OF(X509) * list, const ASN1_INTEGER* serial)
{
    if (serial == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(list); ++i) {
        X509* cert = sk_X509_value(list, i);
        scep_log_cert_info(cert, 0);
        if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), serial) == 0) {
            return cert;
        }
    }
    return nullptr;
}

X509* find_cert_by_cert(STACK_OF(X509) * list, X509* cert)
{
    if (cert == nullptr) {
        return nullptr;
    }
    scep_log_cert_info(cert, 0);
    for (int i = 0; i < sk_X509_num(list); ++i) {
        if (X509_cmp(sk_X509_value(list, i), cert) == 0) {
            return sk_X509_value(list, i);
        }
    }
    return nullptr;
}

STACK_OF(X509) * find_certs_p7(PKCS7* p7)
{
    // Only a signed PKCS#7 carries the d.sign certificate list read below.
    if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
        scep_log(SCEP_LOG_ERROR, "wrong PKCS#7 type");
        return nullptr;
    }
    if (p7->d.sign == nullptr || sk_X509_num(p7->d.sign->cert) <= 0) {
        scep_log(SCEP_LOG_ERROR, "cannot find certificates");
        return nullptr;
    }
    // The PKCS#7's own stack is returned, so the caller must not free it.
    return p7->d.sign->cert;
}

X509* find_p7_cert_by_key(PKCS7* p7, EVP_PKEY* key)
{
    STACK_OF(X509)* list = find_certs_p7(p7);
    return list == nullptr ? nullptr : find_cert_by_key(list, key);
}

X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial)
{
    STACK_OF(X509)* list = find_certs_p7(p7);
    return list == nullptr ? nullptr : find_cert_by_serial(list, serial);
}

X509* find_p7_cert_by_subject(PKCS7* p7, X509_NAME* name)
{
    STACK_OF(X509)* list = find_certs_p7(p7);
    return list == nullptr ? nullptr : find_cert_by_subject(list, name);
}

X509_CRL* find_crl_p7(PKCS7* p7)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
        scep_log(SCEP_LOG_ERROR, "unexpected pkcs7 type.");
        return nullptr;
    }
    if (p7->d.sign == nullptr || sk_X509_CRL_num(p7->d.sign->crl) <= 0) {
        scep_log(SCEP_LOG_ERROR, "cannot find CRL in reply");
        return nullptr;
    }
    // Only the first CRL of the reply is returned.
    return sk_X509_CRL_value(p7->d.sign->crl, 0);
}

int scep_name_is_ra(X509_NAME* name)
{
    if (name == nullptr) {
        return 0;
    }
    // Only the first OU entry of the name is examined.
    int index = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1);
    if (index < 0) {
        return 0;
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (value == nullptr || ASN1_STRING_length(value) != static_cast<int>(sizeof(kRaUnit) - 1)) {
        return 0;
    }
    return memcmp(ASN1_STRING_get0_data(value), kRaUnit, sizeof(kRaUnit) - 1) == 0 ? 1 : 0;
}
