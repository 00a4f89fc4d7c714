/*
 * Creates reference-counted authorization blobs that hold their own copy of the caller's bytes,
 * tagged with the identifier init_oids stores in scep_oids at SCEP_OID_AUTHZ_BLOB. A blob can be
 * written into a signed-attribute stack, a request's extension stack or a certificate, and read
 * back from the first matching extension of a certificate or request. Extensions wrap the bytes in
 * an extra DER OCTET STRING that fromExtension peels off, so a blob read back carries the same
 * bytes that were written.
 */
#include "scep_authz.h"

#include <openssl/asn1.h>

#include <cstdlib>

#include "scep.h"
#include "scep_logging.h"
#include "scep_x509.h"

scep_authz_t* scep_authz_create(const unsigned char* bytes, int32_t length, int critical)
{
    int nid = scep_oids[SCEP_OID_AUTHZ_BLOB];
    // A zero identifier means init_oids has not filled scep_oids yet. A null pointer or a length
    // below 1 is refused too, so a blob never holds zero bytes.
    if (bytes == nullptr || length < 1 || nid == 0) {
        return nullptr;
    }
    // calloc leaves data null, so the failure path below can free the string unconditionally.
    scep_authz_t* authz = static_cast<scep_authz_t*>(calloc(1, sizeof(scep_authz_t)));
    if (authz == nullptr) {
        return nullptr;
    }
    authz->data = ASN1_OCTET_STRING_new();
    // ASN1_OCTET_STRING_set copies the bytes, so the caller's buffer may go once this returns. On
    // either failure the partly built blob is released.
    if (authz->data == nullptr || ASN1_OCTET_STRING_set(authz->data, bytes, length) != 1) {
        ASN1_OCTET_STRING_free(authz->data);
        free(authz);
        return nullptr;
    }
    authz->references = 1;
    authz->nid = nid;
    // Any nonzero flag is stored as 1.
    authz->critical = critical != 0 ? 1 : 0;
    return authz;
}

void scep_authz_destroy(scep_authz_t* authz)
{
    if (authz == nullptr) {
        return;
    }
    // Only the call that brings the count to 0 frees the data and the record; earlier calls only
    // decrement.
    if (--authz->references > 0) {
        return;
    }
    ASN1_OCTET_STRING_free(authz->data);
    free(authz);
}

const unsigned char* scep_authz_data_get(const scep_authz_t* authz)
{
    // Pointer into the blob's own string, valid until the last reference is dropped.
    return authz != nullptr && authz->data != nullptr ? ASN1_STRING_get0_data(authz->data) : nullptr;
}

int32_t scep_authz_length_get(const scep_authz_t* authz)
{
    return authz != nullptr && authz->data != nullptr ? ASN1_STRING_length(authz->data) : 0;
}

int add_authz_attr(STACK_OF(X509_ATTRIBUTE) * *attributes, const scep_authz_t* authz)
{
    if (attributes == nullptr || authz == nullptr || authz->data == nullptr) {
        return 0;
    }
    scep_log(SCEP_LOG_DEBUG, "adding octet attribute %s", OBJ_nid2sn(authz->nid));
    // The attribute gets a duplicate, so the blob stays usable and its data is not shared with the
    // stack.
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_dup(authz->data);
    if (value == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error adding data to ASN.1 string");
        scep_log_openssl_err();
        return 0;
    }
    X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create(authz->nid, V_ASN1_OCTET_STRING, value);
    if (attribute == nullptr) {
        // On failure X509_ATTRIBUTE_create does not take the duplicate, so it is freed here; on
        // success the attribute owns it.
        ASN1_OCTET_STRING_free(value);
        return 0;
    }
    // A null stack is created on first use and is the caller's afterwards.
    if (*attributes == nullptr) {
        *attributes = sk_X509_ATTRIBUTE_new_null();
    }
    // If the push fails, the attribute is freed together with its duplicate.
    if (*attributes == nullptr || sk_X509_ATTRIBUTE_push(*attributes, attribute) == 0) {
        X509_ATTRIBUTE_free(attribute);
        return 0;
    }
    return 1;
}

namespace {

X509_EXTENSION* makeExtension(const scep_authz_t* authz)
{
    if (authz == nullptr || authz->data == nullptr) {
        return nullptr;
    }
    unsigned char* der = nullptr;
    // Example: a three-byte blob encodes as 04 03 followed by its bytes, five bytes that become
    // the extension's value.
    int length = i2d_ASN1_OCTET_STRING(authz->data, &der);
    if (length < 1) {
        OPENSSL_free(der);
        return nullptr;
    }
    X509_EXTENSION* extension = scep_ext_create(der, length, authz->nid, authz->critical);
    OPENSSL_free(der);
    return extension;
}

scep_authz_t* fromExtension(X509_EXTENSION* extension)
{
    if (extension == nullptr) {
        return nullptr;
    }
    ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
    const unsigned char* cursor = ASN1_STRING_get0_data(value);
    // The extension value holds the DER of the inner OCTET STRING; decoding it yields the original
    // bytes, and a value that does not decode gives null.
    ASN1_OCTET_STRING* inner = d2i_ASN1_OCTET_STRING(nullptr, &cursor, ASN1_STRING_length(value));
    if (inner == nullptr) {
        return nullptr;
    }
    // The new blob copies the inner bytes and keeps the extension's critical flag. An empty inner
    // string makes scep_authz_create return null.
    scep_authz_t* authz =
        scep_authz_create(ASN1_STRING_get0_data(inner), ASN1_STRING_length(inner), X509_EXTENSION_get_critical(extension));
    ASN1_OCTET_STRING_free(inner);
    return authz;
}

}  // namespace

int add_auth_ext(STACK_OF(X509_EXTENSION) * *extensions, const scep_authz_t* authz)
{
    if (extensions == nullptr) {
        return 0;
    }
    X509_EXTENSION* extension = makeExtension(authz);
    if (extension == nullptr) {
        return 0;
    }
    // X509v3_add_ext appends a copy and creates the stack when *extensions is null, so the local
    // extension is always freed.
    int ok = X509v3_add_ext(extensions, extension, -1) != nullptr ? 1 : 0;
    X509_EXTENSION_free(extension);
    return ok;
}

int add_auth_cert_ext(X509* cert, const scep_authz_t* authz)
{
    if (cert == nullptr) {
        return 0;
    }
    X509_EXTENSION* extension = makeExtension(authz);
    if (extension == nullptr) {
        return 0;
    }
    // X509_add_ext also stores a copy; its result is normalized to 1 or 0.
    int ok = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    return ok == 1 ? 1 : 0;
}

scep_authz_t* scep_X509_get_authz(const X509* cert)
{
    int nid = scep_oids[SCEP_OID_AUTHZ_BLOB];
    if (cert == nullptr || nid == 0) {
        return nullptr;
    }
    // Searching from -1 finds the first extension with the identifier; later duplicates are not
    // read.
    int index = X509_get_ext_by_NID(cert, nid, -1);
    return index < 0 ? nullptr : fromExtension(X509_get_ext(cert, index));
}

scep_authz_t* scep_X509_REQ_get_authz(X509_REQ* request)
{
    int nid = scep_oids[SCEP_OID_AUTHZ_BLOB];
    if (request == nullptr || nid == 0) {
        return nullptr;
    }
    // X509_REQ_get_extensions returns a new stack that is the caller's to free. It is released
    // here after the blob has copied the bytes.
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
    if (extensions == nullptr) {
        return nullptr;
    }
    int index = X509v3_get_ext_by_NID(extensions, nid, -1);
    scep_authz_t* authz = index < 0 ? nullptr : fromExtension(X509v3_get_ext(extensions, index));
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    return authz;
}
