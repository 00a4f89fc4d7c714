// CA bundle of the SCEP library: the CA certificate and the RA
// certificates requests are encrypted for and replies are signed with.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>

// Bundle kinds.
#define SCEP_BUNDLE_CA_ONLY 0
#define SCEP_BUNDLE_GENERAL 1
#define SCEP_BUNDLE_SIG_ENC 2

struct scep_cert_bundle_t {
    STACK_OF(X509) * certs;  // owned; the three below are entries of it
    uint32_t count;
    X509* cacert;
    uint32_t kind;
    X509* enccert;  // kind 1: the general-purpose certificate
    X509* sigcert;
};

// New bundle of copies, or null; with checkPolicy a non-CA "CA" is taken
// with a warning (a SCEP proxy).
scep_cert_bundle_t* scep_cert_bundle_new_with_check_policy(X509* cacert, X509* enccertOrGeneral, X509* sigcert,
                                                           int checkPolicy);
scep_cert_bundle_t* scep_cert_bundle_new(X509* cacert, X509* enccertOrGeneral, X509* sigcert);
void scep_cert_bundle_destroy(scep_cert_bundle_t* bundle);
uint32_t scep_cert_bundle_count(const scep_cert_bundle_t* bundle);
STACK_OF(X509) * scep_cert_bundle_sk(const scep_cert_bundle_t* bundle);

X509* scep_cacert_get(const scep_cert_bundle_t* bundle);
// The certificate requests are encrypted for.
X509* scep_enccert_get(const scep_cert_bundle_t* bundle);
// The certificate that signs the replies.
X509* scep_sigcert_get(const scep_cert_bundle_t* bundle);

// Sorts the caller's list (which stays the caller's) into a new bundle.
scep_cert_bundle_t* scep_stack_to_bundle(STACK_OF(X509) * list, int verify);
// Takes the certificate list out and frees the record.
STACK_OF(X509) * scep_bundle_to_stack(scep_cert_bundle_t* bundle);
scep_cert_bundle_t* scep_pem_to_bundle(const char* pem, int verify);
char* scep_bundle_to_pem(const scep_cert_bundle_t* bundle);
// New store with one certificate per subject name, or null.
X509_STORE* bundle_to_store(const scep_cert_bundle_t* bundle);
