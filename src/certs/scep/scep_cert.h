// SCEP library certificate helpers: issuer checks, fingerprints, searches in
// certificate lists and PKCS#7 structures, PEM conversion and summaries.
#pragma once

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>

// SCEP_RC_OK when cert is issued by issuer and its signature checks out.
int32_t scep_verify_cert(X509* issuer, X509* cert);
// New upper-case hexadecimal digest of the certificate, or null.
char* scep_cert_fingerprint(X509* cert, int hashalg);
// SCEP_RC_OK when expected is the whole fingerprint (case counts); a prefix is refused.
int32_t scep_cert_verify_fingerprint(X509* cert, const char* expected, int hashalg);

X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION) * extensions, int nid);
// New text of OpenSSL's printout of the extension, or null.
char* scep_x509_ext_to_str(X509_EXTENSION* extension);

// Pushes a copy; the copy, or null.
X509* sk_X509_dup_push(STACK_OF(X509) * list, X509* cert);
// Takes cert: frees it and answers 1 when an equal one is listed, else pushes it.
int sk_X509_push_uniq(STACK_OF(X509) * list, X509* cert);
// Copies into `into` what it lacks of `from`; 1, or 0.
int x509_stack_union(STACK_OF(X509) * from, STACK_OF(X509) * into);
// Moves every certificate of `from` into `into` (dropping duplicates) and frees `from`; 1, or 0.
int x509_stack_merge(STACK_OF(X509) * from, STACK_OF(X509) * into);

// Writes the certificate summary, terminated by a NUL byte; 1, or 0.
int scep_cert_info_bio(BIO* bio, X509* cert, int hashalg);

// Every certificate of the PEM text, or null when there is none.
STACK_OF(X509) * pem_to_stack(const char* pem);
// New NUL-terminated PEM text of all certificates, or null.
char* stack_to_pem(STACK_OF(X509) * list);

// Searches answer entries of the list, not copies.
X509* find_cert_by_key(STACK_OF(X509) * list, EVP_PKEY* key);
X509* find_cert_by_subject(STACK_OF(X509) * list, X509_NAME* name);
X509* find_cert_by_serial(STACK_OF(X509) * list, const ASN1_INTEGER* serial);
X509* find_cert_by_cert(STACK_OF(X509) * list, X509* cert);
STACK_OF(X509) * find_certs_p7(PKCS7* p7);
X509* find_p7_cert_by_key(PKCS7* p7, EVP_PKEY* key);
X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial);
X509* find_p7_cert_by_subject(PKCS7* p7, X509_NAME* name);
X509_CRL* find_crl_p7(PKCS7* p7);

// 1 when the name's first OU is the RA marker, else 0.
int scep_name_is_ra(X509_NAME* name);
