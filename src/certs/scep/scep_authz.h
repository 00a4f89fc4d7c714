// Authorization blob of the SCEP library: opaque caller bytes carried as a
// signed attribute, a PKCS#10 extension or a certificate extension.
#pragma once

#include <openssl/x509.h>

#include <cstdint>

struct scep_authz_t {
    int32_t references;  // 1 for the creator, one more per request holding it
    int32_t nid;
    int critical;
    ASN1_OCTET_STRING* data;  // owned copy of the bytes
};

// New blob with one reference, or null (no bytes, or scep_init not run).
scep_authz_t* scep_authz_create(const unsigned char* bytes, int32_t length, int critical);
// Drops one reference; the last one frees the blob.
void scep_authz_destroy(scep_authz_t* authz);
// The bytes (not a copy) / their count; null / 0 for a null blob.
const unsigned char* scep_authz_data_get(const scep_authz_t* authz);
int32_t scep_authz_length_get(const scep_authz_t* authz);

// Appends the blob as an OCTET STRING attribute; 1, or 0.
int add_authz_attr(STACK_OF(X509_ATTRIBUTE) * *attributes, const scep_authz_t* authz);
// Appends the blob's extension (value = DER of an OCTET STRING); 1, or 0.
int add_auth_ext(STACK_OF(X509_EXTENSION) * *extensions, const scep_authz_t* authz);
int add_auth_cert_ext(X509* cert, const scep_authz_t* authz);
// New blob read from the first authzBlob extension, or null.
scep_authz_t* scep_X509_get_authz(const X509* cert);
scep_authz_t* scep_X509_REQ_get_authz(X509_REQ* request);
