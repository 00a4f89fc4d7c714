// Request record of the SCEP library: one PKIOperation, what it asks for,
// with which keys and algorithms, for which CA, and what came back.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>

struct scep_cert_bundle_t;
struct scep_authz_t;
struct scep_nonce_t;

// Expected reply kinds handed to the HTTP reply check.
#define SCEP_REPLY_CACERT 1
#define SCEP_REPLY_PKI_ENROLL 2
#define SCEP_REPLY_PKI_GETCERT 3
#define SCEP_REPLY_CRL 4
#define SCEP_REPLY_CACAPS 5
#define SCEP_REPLY_NEXTCACERT 6

struct scep_request_t {
    scep_cert_bundle_t* bundle;  // borrowed
    uint32_t hashalg;
    uint32_t encalg;
    uint32_t fpalg;
    X509* sigcert;        // not owned
    EVP_PKEY* sigkey;     // not owned
    X509_REQ* p10;        // not owned
    X509_NAME* subject;   // owned
    char* challenge;      // owned
    EVP_PKEY* p10key;     // not owned
    scep_authz_t* p10authz;  // one reference
    char* usage;          // owned
    char* xusage;         // owned
    char* basicConstraints;  // owned
    int64_t validity;
    scep_nonce_t* senderNonce;  // owned
    uint32_t msgType;
    uint32_t replyKind;
    char* transId;        // owned
    scep_authz_t* p7authz;  // one reference
    int64_t serial;
    unsigned char* p7;    // wrapped DER, library-made: freed by the cleanup
    int32_t p7len;
    int32_t pkiStatus;
    int32_t failInfo;
    PKCS7* replyContent;  // library-made: freed by the cleanup
    int ownsSigcert;      // the signer certificate was made by the library
    int ownsP10;          // the PKCS#10 was made by the library
};

// New record (reply kind 2, status and fail info -1); null for a zero
// identifier or a bundle without encryption certificate.
scep_request_t* scep_request_new(uint32_t hashalg, uint32_t encalg, scep_cert_bundle_t* bundle);
// Frees what the record owns (texts, subject, nonce, blob references, the
// wrapped message, the reply content and what the library made itself) /
// the same and the record. Keys, bundle and caller-given objects stay.
void scep_request_cleanup(scep_request_t* request);
void scep_request_destroy(scep_request_t* request);

int32_t scep_request_fp_alg_set(scep_request_t* request, uint32_t hashalg);
// Signer key and certificate (null clears it); "Cert does not match key" and 0 on mismatch.
int32_t scep_request_p7_siginfo_set(scep_request_t* request, EVP_PKEY* key, X509* cert);
EVP_PKEY* scep_request_p7_sigkeypair_get(const scep_request_t* request);
X509* scep_request_p7_sigcert_get(const scep_request_t* request);
// Copies the text; length counts its terminating NUL.
int32_t scep_request_p7_transid_set(scep_request_t* request, const char* transId, int32_t length);
int32_t scep_request_p10_request_set(scep_request_t* request, X509_REQ* p10);
X509_REQ* scep_request_p10_request_get(const scep_request_t* request);
// Takes the name over.
int32_t scep_request_p10_subject_x509_name_set(scep_request_t* request, X509_NAME* name);
int32_t scep_request_p10_subject_name_set(scep_request_t* request, const char* subject);
int32_t scep_request_p10_common_name_set(scep_request_t* request, const char* commonName);
int32_t scep_request_p10_challenge_password_set(scep_request_t* request, const char* password);
int32_t scep_request_p10_basic_constraints_set(scep_request_t* request, const char* text);
int32_t scep_request_p10_validity_set(scep_request_t* request, int64_t validity);
int32_t scep_request_p10_usage_set(scep_request_t* request, const char* text);
int32_t scep_request_p10_xusage_set(scep_request_t* request, const char* text);
int32_t scep_request_p10_keypair_set(scep_request_t* request, EVP_PKEY* key);
EVP_PKEY* scep_request_p10_keypair_get(const scep_request_t* request);
// New heap text; null without a key pair.
char* scep_request_keyhash_md5_get(const scep_request_t* request);
// Takes a reference; 0 and nothing changed when one is set already.
int32_t scep_request_p7_authz_set(scep_request_t* request, scep_authz_t* authz);
int32_t scep_request_p10_authz_set(scep_request_t* request, scep_authz_t* authz);
// New copy of the wrapped message; 0 when there is none.
int32_t scep_request_p7_get(const scep_request_t* request, unsigned char** out, int32_t* outLength);
const char* scep_failinfo_get(const scep_request_t* request);
// New heap text of the PKCS#10's digest with the fingerprint digest, or null.
char* scep_p10_fingerprint(const scep_request_t* request);
