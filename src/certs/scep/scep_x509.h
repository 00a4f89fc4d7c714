// Key pairs, X.509 names, extensions, PKCS#10 requests and certificates of
// the SCEP library. Everything returned belongs to the caller.
#pragma once

#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

struct scep_authz_t;

#define SCEP_P10_DEFAULT_KEY_USAGE "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"
#define SCEP_P10_DEFAULT_EXT_KEY_USAGE "critical,serverAuth,clientAuth"

void keypair_destroy(EVP_PKEY* key);
// New RSA key pair (exponent 65537); bits 0 = 2048. Null on failure and for
// fewer than SCEP_RSA_MIN_BITS bits (logged).
EVP_PKEY* rsa_keypair_new(int bits);

// New extension whose value octets are the given bytes, or null.
X509_EXTENSION* scep_ext_create(const unsigned char* value, int length, int nid, int critical);
// Pushes a non-critical scep_ext_create extension; 1, or 0.
int add_ext_octet(STACK_OF(X509_EXTENSION) * *extensions, int nid, const unsigned char* value, int length);

// Name from "/type=value/type=value+type=value" (backslash escapes), or null.
X509_NAME* scep_x509_name_create(const char* subject);
X509_NAME* scep_x509_cn_name_create(const char* commonName);
ASN1_INTEGER* scep_x509_int_create(int64_t value);

// New signed PKCS#10, or null. Texts may be null (defaults for the usages);
// validity 0 = no validity-period extension. MD5 is refused.
X509_REQ* p10_enrollment_request_new(EVP_PKEY* key, int hashalg, X509_NAME* subject, const char* challengePassword,
                                     const scep_authz_t* authz, const char* keyUsage, const char* extKeyUsage,
                                     const char* basicConstraints, int64_t validity, int subjectKeyId,
                                     const char* subjectAltName);
void p10_enrollment_request_destroy(X509_REQ* request);

// New configuration holding the extension lines (free with NCONF_free), or null.
CONF* create_ext_nconf(const char* section, const char* keyUsage, const char* extKeyUsage,
                       const char* basicConstraints, const char* subjectAltName, const char* crlDistPoints);

// New unsigned version-3 certificate (issuer not set), or null; validity 0 = 3600 s.
X509* scep_x509_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key, int64_t validitySeconds,
                       const scep_authz_t* authz, CONF* conf, const char* section);
// SCEP_RC_OK; SCEP_RC_ERROR on failure; -1 for a missing argument or digest.
int32_t scep_x509_sign_cert(X509* cert, X509* issuer, EVP_PKEY* issuerKey, int hashalg);
X509* scep_x509_selfsigned_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key, int64_t validitySeconds,
                                  int hashalg, CONF* conf, const char* section);
